#include "common/sigtable.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#include <sys/mman.h>
#endif

#include "common/fatal.h"
#include "common/globals.h"
#include "common/trust_check.h"

SigEntry *qevsigtable[QEV_SIG_BUCKETS];

#ifndef __SSE2__
/* The digit values as a table, defined beside the loader so that it decodes
 * a million records without a call and a branch per digit. Only 0-9 and a-f
 * count; every other byte is 0. */
struct HexValues {
    unsigned char v[256];
};

static constexpr HexValues makehexvalues()
{
    HexValues t{};
    for (int c = '0'; c <= '9'; ++c)
        t.v[c] = static_cast<unsigned char>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c)
        t.v[c] = static_cast<unsigned char>(c - 'a' + 10);
    return t;
}

static constexpr HexValues hexvalues = makehexvalues();

/* Static, so that the loader inlines it. */
static int hexpair(unsigned char high, unsigned char low)
{
    return hexvalues.v[high] * 16 + hexvalues.v[low];
}
#endif

#ifdef __SSE2__
#include <emmintrin.h>
#endif

/* The 64 digits of a record into its 32 bytes, by asctohex's rule. With
 * SSE2 (every x86-64), 16 digits at a time: a million records decode in a
 * fraction of the time a digit at a time takes. */
static void decodedigest(const unsigned char *hex, unsigned char *out)
{
#ifdef __SSE2__
    for (size_t k = 0; k < 4; ++k) {
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(hex + 16 * k));
        /* c - '0' below 10 (unsigned): a decimal digit; c - 'a' below 6: a-f. */
        __m128i d = _mm_sub_epi8(c, _mm_set1_epi8('0'));
        __m128i isdigit = _mm_cmpeq_epi8(_mm_max_epu8(d, _mm_set1_epi8(9)), _mm_set1_epi8(9));
        __m128i x = _mm_sub_epi8(c, _mm_set1_epi8('a'));
        __m128i isletter = _mm_cmpeq_epi8(_mm_max_epu8(x, _mm_set1_epi8(5)), _mm_set1_epi8(5));
        __m128i v = _mm_or_si128(_mm_and_si128(isdigit, d),
                                 _mm_and_si128(isletter, _mm_add_epi8(x, _mm_set1_epi8(10))));
        /* Each 16-bit lane holds a pair: the high digit in its low byte. */
        __m128i high = _mm_and_si128(v, _mm_set1_epi16(0x00ff));
        __m128i low = _mm_srli_epi16(v, 8);
        __m128i pairs = _mm_or_si128(_mm_slli_epi16(high, 4), low); /* each below 256 */
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + 8 * k), _mm_packus_epi16(pairs, pairs));
    }
#else
    for (int i = 0; i < QEV_DIGEST_LEN; ++i)
        out[i] = static_cast<unsigned char>(hexpair(hex[2 * i], hex[2 * i + 1]));
#endif
}

/* A large table is almost all of the process's heap, and at millions of
 * nodes the load spent a third of its time growing the heap 132 KiB at a
 * time and taking a page fault every 85 nodes. For a large file, glibc's
 * heap grows once by what the nodes will need, and that range is advised
 * for transparent huge pages. Every node is still a malloc of its own, and
 * everything here is advice: when it does not apply, the load just runs
 * slower. musl's allocator has no such knobs. */
#define QEV_SIG_BIG_TABLE 4096          /* records; below, the first heap holds them */
#define QEV_SIG_PAD_MAX (1UL << 30)     /* never ask for more than this at once */
#define QEV_HUGE_PAGE (2UL * 1024 * 1024)
#define QEV_DEFAULT_TOP_PAD (128 * 1024) /* glibc's own default */

struct HeapGrowth {
    bool on;
    uintptr_t end; /* the heap's end when last looked at */
};

/* st: the opened file's status, as the open took it. */
static HeapGrowth heapbegin(const struct stat *st)
{
    HeapGrowth g = {false, 0};
#ifdef __GLIBC__
    if (!S_ISREG(st->st_mode) || st->st_size / QEV_SIG_RECORD_LEN < QEV_SIG_BIG_TABLE)
        return g;
    /* A node's chunk: the node and malloc's size word, rounded to 16. */
    unsigned long chunk = (sizeof(SigEntry) + sizeof(size_t) + 15) & ~15UL;
    unsigned long records = static_cast<unsigned long>(st->st_size / QEV_SIG_RECORD_LEN);
    unsigned long pad = records > QEV_SIG_PAD_MAX / chunk ? QEV_SIG_PAD_MAX : records * chunk;
    if (mallopt(M_TOP_PAD, static_cast<int>(pad)) == 0)
        return g;
    g.on = true;
    g.end = reinterpret_cast<uintptr_t>(sbrk(0)); /* sbrk(0) only reads the current end */
#else
    (void)st;
#endif
    return g;
}

/* After an allocation: when the heap has grown, advise the new whole huge
 * pages before the nodes first touch them. */
static void heapgrown(HeapGrowth *g)
{
#ifdef __GLIBC__
    if (!g->on)
        return;
    uintptr_t end = reinterpret_cast<uintptr_t>(sbrk(0));
    if (end == g->end)
        return;
    uintptr_t from = (g->end + QEV_HUGE_PAGE - 1) & ~(QEV_HUGE_PAGE - 1);
    if (end > from)
        (void)madvise(reinterpret_cast<void *>(from), end - from, MADV_HUGEPAGE); /* advice only */
#ifdef MADV_POPULATE_WRITE
    /* One call maps what the nodes will fill, instead of a fault a page. */
    (void)madvise(reinterpret_cast<void *>(g->end), end - g->end, MADV_POPULATE_WRITE); /* advice only */
#endif
    g->end = end;
#else
    (void)g;
#endif
}

static void heapend(const HeapGrowth *g)
{
#ifdef __GLIBC__
    if (g->on)
        (void)mallopt(M_TOP_PAD, QEV_DEFAULT_TOP_PAD); /* cannot fail for this value */
#else
    (void)g;
#endif
}

unsigned char *qevsigbytes;
size_t qevsiglength;

/* The descriptor a failed load closes before the process ends, so that a
 * caller that outlives the end (a test's, a fuzzer's) loses nothing; -1:
 * the caller's, left open. */
static int loadfd = -1;

static void closeload(void)
{
    if (loadfd >= 0)
        (void)close(loadfd); /* read-only: nothing to lose */
    loadfd = -1;
}

[[noreturn]] static void shortreaddie(const char *tag)
{
    closeload();
    qevdie(tag, "Error short read on qev.sig file.\n",
           "QEV Error: %s - error short read on qev.sig file. Please reinstall QEV. Exiting.\n", tag);
}

[[noreturn]] static void nomemorydie(const char *tag)
{
    closeload();
    qevdie(tag, "Error init sigtable: malloc failed qevsigs file.\n",
           "QEV Error: %s - init sigtable: malloc failed qevsigs. Exiting.\n", tag);
}

/* The whole file on fd into a new buffer, in one pass: what is verified and
 * what is loaded are the same bytes. */
static unsigned char *readwhole(const char *tag, int fd, const struct stat *st, size_t *length)
{
    size_t size = S_ISREG(st->st_mode) && st->st_size > 0 ? static_cast<size_t>(st->st_size) + 1 : 4096;
    unsigned char *buf = static_cast<unsigned char *>(malloc(size));
    if (buf == nullptr)
        nomemorydie(tag);
    size_t have = 0;
    for (;;) {
        if (have == size) {
            /* Grown since the fstat: read on. */
            unsigned char *more = size <= SIZE_MAX / 2 ? static_cast<unsigned char *>(realloc(buf, 2 * size)) : nullptr;
            if (more == nullptr) {
                free(buf);
                nomemorydie(tag);
            }
            buf = more;
            size *= 2;
        }
        ssize_t got = read(fd, buf + have, size - have);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            /* A read error is never an empty table: only a clean end of file is. */
            free(buf);
            shortreaddie(tag);
        }
        if (got == 0)
            break;
        have += static_cast<size_t>(got);
    }
    *length = have;
    return buf;
}

int initsigtablefd(const char *tag, int fd, const char *path)
{
    (void)path; /* every message of the load names the file by its role */
    for (SigEntry *&head : qevsigtable)
        head = nullptr;
    free(qevsigbytes);
    qevsigbytes = nullptr;
    qevsiglength = 0;
    /* Tails live only for the load, so that appending stays linear. */
    SigEntry *tails[QEV_SIG_BUCKETS] = {};

    struct stat st;
    if (fstat(fd, &st) != 0)
        shortreaddie(tag);
    size_t length = 0;
    unsigned char *bytes = readwhole(tag, fd, &st, &length);
    if (length % QEV_SIG_RECORD_LEN != 0) {
        free(bytes);
        shortreaddie(tag);
    }

    HeapGrowth growth = heapbegin(&st);
    for (size_t at = 0; at < length; at += QEV_SIG_RECORD_LEN) {
        SigEntry *node = static_cast<SigEntry *>(malloc(sizeof *node));
        if (node == nullptr) {
            heapend(&growth);
            free(bytes);
            nomemorydie(tag);
        }
        heapgrown(&growth);
        decodedigest(bytes + at, node->digest);
        node->next = nullptr;
        unsigned char b = node->digest[0];
        if (qevsigtable[b] == nullptr)
            qevsigtable[b] = node;
        else
            tails[b]->next = node;
        tails[b] = node;
    }
    heapend(&growth);
    qevsigbytes = bytes;
    qevsiglength = length;
    return 1;
}

/* Opens, checks where trusted is set, and loads path. */
static int loadsigfile(const char *tag, const char *path, int trusted)
{
    /* Not blocking, so that a FIFO cannot hang the start; a FIFO or a device
     * is no table, and a directory stays the read failure it always was.
     * The trust check is of what was opened: nothing swapped in since the
     * installation check is loaded. */
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    int err = errno;
    struct stat st;
    int usable = 0;
    if (fd >= 0 && fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
        if (trusted)
            trustopened(tag, fd, path, QEV_TRUST_ANY);
        usable = fcntl(fd, F_SETFL, 0) == 0; /* blocking again */
        err = errno;
    } else if (fd >= 0) {
        err = ENODEV; /* not a file a table can be read from */
    }
    if (!usable) {
        if (fd >= 0)
            (void)close(fd); /* nothing was read */
        qevdie(tag, "Error unable to open qev signature file.\n",
               "QEV Error: %s - unable to open qev signature file: %s: %s. Please reinstall QEV. Exiting.\n",
               tag, path, err == ENODEV ? "not a regular file" : strerror(err));
    }
    loadfd = fd;
    (void)initsigtablefd(tag, fd, path); /* returns only when loaded */
    loadfd = -1;
    (void)close(fd); /* read-only: nothing to lose */
    return 1;
}

int initsigtablenix(const char *tag, const char *path)
{
    return loadsigfile(tag, path, 0);
}

int inittrustedsigtable(const char *tag, const char *path)
{
    return loadsigfile(tag, path, 1);
}

int initsigtablechecked(const char *tag, const char *path)
{
    int fd = trustreopen(QEV_ENTRY_SIG, O_RDONLY | O_NOCTTY);
    if (fd < 0)
        qevdie(tag, "Error unable to open qev signature file.\n",
               "QEV Error: %s - unable to open qev signature file: %s: %s. Please reinstall QEV. Exiting.\n",
               tag, path, strerror(errno));
    loadfd = fd;
    (void)initsigtablefd(tag, fd, path); /* returns only when loaded */
    loadfd = -1;
    (void)close(fd); /* read-only: nothing to lose */
    return 1;
}

int sigtablelists(const unsigned char *digest)
{
    for (const SigEntry *e = qevsigtable[digest[0]]; e != nullptr; e = e->next)
        if (memcmp(e->digest, digest, QEV_DIGEST_LEN) == 0)
            return 1;
    return 0;
}

static int comparedigests(const void *a, const void *b)
{
    return memcmp(a, b, QEV_DIGEST_LEN);
}

int sigindexbuild(SigIndex *index)
{
    index->digests = nullptr;
    index->count = 0;
    size_t n = 0;
    for (const SigEntry *head : qevsigtable)
        for (const SigEntry *e = head; e != nullptr; e = e->next)
            ++n;
    if (n == 0)
        return 1;
    if (n > SIZE_MAX / QEV_DIGEST_LEN)
        return 0;
    auto *digests = static_cast<unsigned char (*)[QEV_DIGEST_LEN]>(malloc(n * QEV_DIGEST_LEN));
    if (digests == nullptr)
        return 0;
    size_t at = 0;
    for (const SigEntry *head : qevsigtable)
        for (const SigEntry *e = head; e != nullptr; e = e->next)
            memcpy(digests[at++], e->digest, QEV_DIGEST_LEN);
    qsort(digests, n, QEV_DIGEST_LEN, comparedigests);
    index->digests = digests;
    index->count = n;
    return 1;
}

int sigindexlists(const SigIndex *index, const unsigned char *digest)
{
    return index->count > 0 &&
           bsearch(digest, index->digests, index->count, QEV_DIGEST_LEN, comparedigests) != nullptr;
}

void sigindexfree(SigIndex *index)
{
    free(index->digests);
    index->digests = nullptr;
    index->count = 0;
}
