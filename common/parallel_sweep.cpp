#include "common/parallel_sweep.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/filesig.h"
#include "common/sweep_select.h"

/* Items handed over one at a time live in blocks of this many, which never
 * move: a worker keeps a pointer to its item while the walk appends more. */
#define QEV_SWEEP_BLOCK 256

/* One engine run, shared by the thread that adds the items and the
 * workers. What lock guards is marked; the rest is set before the first
 * worker starts and only read after, or belongs to the adding thread. */
struct SweepRun {
    pthread_mutex_t lock;
    pthread_cond_t wake; /* an item added, or no more to come */

    /* Under lock. */
    SweepItem *fixed;    /* sweepitems: the caller's array, all of it there */
    SweepItem **blocks;  /* otherwise: item i is blocks[i / BLOCK][i % BLOCK] */
    size_t nblocks;
    size_t blockcap;
    size_t count;        /* items there to claim */
    size_t next;         /* the next one to claim */
    int closed;          /* no more will come */
    size_t firstfailed;  /* SIZE_MAX while none failed */
    size_t idle;         /* workers waiting in wake */
    const SigIndex *index; /* null until built; never changed after */

    /* Set before any worker starts. */
    const char *keytext;
    int lookup;
    int stopfirst;

    /* The adding thread's. */
    size_t cpus;         /* threads the run may use, the adding one included */
    size_t started;
    int indextried;
    SigIndex sorted;
    pthread_t pool[CPU_SETSIZE];
};

int sweepitemfailed(const SweepItem *item)
{
    if (item->selection == QEV_SWEEP_SKIP)
        return 0;
    return item->selection != QEV_SWEEP_VERIFY || item->sign != QEV_SIGN_OK;
}

/* A named file is opened as the sweep opens its files: without blocking,
 * and only a regular file is read. */
static int opennamed(const char *path, int nofollow, int *fd, int *err)
{
    *fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | nofollow);
    if (*fd < 0) {
        *err = errno;
        return QEV_SWEEP_OPEN_FAILED;
    }
    struct stat st;
    *err = fstat(*fd, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EINVAL);
    if (*err != 0) {
        (void)close(*fd); /* read-only: nothing to lose */
        *fd = -1;
        return QEV_SWEEP_OPEN_FAILED;
    }
    return QEV_SWEEP_VERIFY;
}

/* Opens, reads and signs one item: the workers' share, so the walk does
 * nothing per file but find it. */
static void examine(const char *keytext, int lookup, const SigIndex *index, SweepItem *item, unsigned char *buf,
                    size_t size)
{
    item->examined = 1;
    item->sign = 0;
    item->detail = 0;
    item->err = 0;
    if (item->kind == QEV_ITEM_REFUSED) {
        item->selection = QEV_SWEEP_OPEN_FAILED;
        return;
    }
    size_t have = 0;
    int fd = -1;
    if (item->kind == QEV_ITEM_NAMED || item->kind == QEV_ITEM_EVERY) {
        item->selection = opennamed(item->path, item->kind == QEV_ITEM_EVERY ? O_NOFOLLOW : 0, &fd, &item->err);
    } else {
        struct stat st = {};
        st.st_mode = item->mode;
        errno = 0;
        item->selection = sweepopen(item->path, item->kind == QEV_ITEM_WALKED ? &st : nullptr,
                                    item->kind == QEV_ITEM_LINK, buf, size, &have, &fd);
        item->err = errno;
    }
    if (item->selection != QEV_SWEEP_VERIFY)
        return;
    item->sign = lookup ? verifyfdresult(fd, buf, size, have, keytext, index, item->sig, &item->detail)
                        : signfdresult(fd, buf, size, have, keytext, item->sig, &item->detail);
    (void)close(fd); /* read-only: nothing to lose */
}

static SweepItem *itemat(const SweepRun *run, size_t i)
{
    return run->fixed != nullptr ? &run->fixed[i] : &run->blocks[i / QEV_SWEEP_BLOCK][i % QEV_SWEEP_BLOCK];
}

/* A worker, and the adding thread once it has added everything: claims
 * the next item under the lock and examines it outside, until none is left
 * and none will come. */
static void *work(void *arg)
{
    SweepRun *run = static_cast<SweepRun *>(arg);
    /* Most selected files fit in one read of the large buffer; without
     * memory for it, small chunks do. */
    unsigned char chunk[QEV_SIG_CHUNK];
    unsigned char *large = static_cast<unsigned char *>(malloc(QEV_SWEEP_BUFFER));
    unsigned char *buf = large != nullptr ? large : chunk;
    size_t size = large != nullptr ? QEV_SWEEP_BUFFER : sizeof chunk;

    (void)pthread_mutex_lock(&run->lock); /* a mutex of our own, initialised: cannot fail */
    for (;;) {
        while (run->next == run->count && !run->closed) {
            ++run->idle;
            (void)pthread_cond_wait(&run->wake, &run->lock);
            --run->idle;
        }
        if (run->next == run->count)
            break;
        size_t i = run->next++;
        SweepItem *item = itemat(run, i);
        /* Past a failure nothing is needed: the first one in order is
         * reported, and every item before it is still examined. */
        int passover = run->stopfirst && run->firstfailed < i;
        const SigIndex *index = run->index;
        (void)pthread_mutex_unlock(&run->lock);

        if (!passover)
            examine(run->keytext, run->lookup, index, item, buf, size);

        (void)pthread_mutex_lock(&run->lock);
        if (!passover && sweepitemfailed(item) && i < run->firstfailed)
            run->firstfailed = i;
    }
    (void)pthread_mutex_unlock(&run->lock);
    free(large);
    return nullptr;
}

static size_t usablecpus(void)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1; /* then the calling thread alone */
    int n = CPU_COUNT(&set);
    return n > 0 ? static_cast<size_t>(n) : 1;
}

SweepRun *sweepbegin(const char *keytext, int lookup, int stopfirst)
{
    SweepRun *run = static_cast<SweepRun *>(calloc(1, sizeof(SweepRun)));
    if (run == nullptr)
        return nullptr;
    if (pthread_mutex_init(&run->lock, nullptr) != 0) {
        free(run);
        return nullptr;
    }
    if (pthread_cond_init(&run->wake, nullptr) != 0) {
        (void)pthread_mutex_destroy(&run->lock); /* unused: cannot fail */
        free(run);
        return nullptr;
    }
    run->firstfailed = SIZE_MAX;
    run->keytext = keytext;
    run->lookup = lookup;
    run->stopfirst = stopfirst;
    run->cpus = usablecpus();
    return run;
}

/* A thread more, when one can be had; the run goes on without it. */
static void startworker(SweepRun *run)
{
    if (pthread_create(&run->pool[run->started], nullptr, work, run) == 0)
        ++run->started;
    else
        run->cpus = run->started + 1; /* no more tries: each costs as much as it fails */
}

/* Past QEV_INDEX_AFTER look-ups a sorted copy of the table answers faster
 * than its chains. It is built from the table, which nobody writes while
 * the run goes on, and handed over under the lock only once complete:
 * workers that claimed an item before use the chains, with the same
 * answers. */
static void buildindex(SweepRun *run)
{
    run->indextried = 1;
    if (!sigindexbuild(&run->sorted) || run->sorted.count == 0)
        return; /* without memory for it the chains answer alike */
    (void)pthread_mutex_lock(&run->lock);
    run->index = &run->sorted;
    (void)pthread_mutex_unlock(&run->lock);
}

int sweepadd(SweepRun *run, const char *path, int kind, mode_t mode)
{
    size_t at = run->count; /* only this thread changes count */
    SweepItem *block = nullptr;
    if (at % QEV_SWEEP_BLOCK == 0) {
        block = static_cast<SweepItem *>(malloc(QEV_SWEEP_BLOCK * sizeof *block));
        if (block == nullptr)
            return 0;
    }
    char *copy = strdup(path);
    if (copy == nullptr) {
        free(block);
        return 0;
    }

    (void)pthread_mutex_lock(&run->lock);
    if (block != nullptr) {
        /* Workers read blocks under the lock: it may move only under it. */
        if (run->nblocks == run->blockcap) {
            size_t cap = run->blockcap == 0 ? 16 : 2 * run->blockcap;
            void *grown = realloc(run->blocks, cap * sizeof *run->blocks);
            if (grown == nullptr) {
                (void)pthread_mutex_unlock(&run->lock);
                free(block);
                free(copy);
                return 0;
            }
            run->blocks = static_cast<SweepItem **>(grown);
            run->blockcap = cap;
        }
        run->blocks[run->nblocks++] = block;
    }
    /* No worker looks at item at before count passes it. */
    SweepItem *item = &run->blocks[at / QEV_SWEEP_BLOCK][at % QEV_SWEEP_BLOCK];
    memset(item, 0, sizeof *item);
    item->path = copy;
    item->kind = kind;
    item->mode = mode;
    run->count = at + 1;
    /* One item waiting is left for the adding thread's own share at the
     * end (a tree of one file starts no thread); more than the idle
     * workers will take wants another worker. */
    size_t waiting = run->count - run->next;
    int wanted = waiting > run->idle + 1 && run->started + 1 < run->cpus;
    if (run->idle > 0)
        (void)pthread_cond_signal(&run->wake);
    (void)pthread_mutex_unlock(&run->lock);

    if (wanted)
        startworker(run);
    if (run->lookup && !run->indextried && run->count > QEV_INDEX_AFTER)
        buildindex(run);
    return 1;
}

size_t sweepcount(const SweepRun *run)
{
    return run->count;
}

const SweepItem *sweepitemat(const SweepRun *run, size_t i)
{
    return itemat(run, i);
}

size_t sweepfinish(SweepRun *run)
{
    (void)pthread_mutex_lock(&run->lock);
    run->closed = 1;
    (void)pthread_cond_broadcast(&run->wake);
    (void)pthread_mutex_unlock(&run->lock);
    /* The calling thread is a worker too: when no thread could be started
     * the whole run is its own. */
    (void)work(run);
    for (size_t t = 0; t < run->started; ++t)
        (void)pthread_join(run->pool[t], nullptr); /* joinable threads of our own: cannot fail */
    run->started = 0;
    return run->firstfailed < run->count ? run->firstfailed : run->count;
}

void sweepend(SweepRun *run)
{
    if (run == nullptr)
        return;
    if (run->fixed == nullptr) {
        for (size_t i = 0; i < run->count; ++i)
            free(const_cast<char *>(itemat(run, i)->path));
        for (size_t b = 0; b < run->nblocks; ++b)
            free(run->blocks[b]);
        free(run->blocks);
    }
    sigindexfree(&run->sorted);
    (void)pthread_cond_destroy(&run->wake);   /* no waiter left: cannot fail */
    (void)pthread_mutex_destroy(&run->lock);  /* unlocked: cannot fail */
    free(run);
}

size_t sweepitems(SweepItem *items, size_t n, const char *keytext, int lookup, int stopfirst)
{
    SweepRun *run = sweepbegin(keytext, lookup, stopfirst);
    if (run == nullptr) {
        /* Without the run's memory, one item after the other. */
        unsigned char chunk[QEV_SIG_CHUNK];
        for (size_t i = 0; i < n; ++i) {
            examine(keytext, lookup, nullptr, &items[i], chunk, sizeof chunk);
            if (sweepitemfailed(&items[i]) && stopfirst)
                return i;
        }
        for (size_t i = 0; i < n; ++i)
            if (sweepitemfailed(&items[i]))
                return i;
        return n;
    }
    for (size_t i = 0; i < n; ++i) {
        items[i].examined = 0;
        items[i].selection = QEV_SWEEP_SKIP;
    }
    run->fixed = items;
    run->count = n;
    if (lookup && n > QEV_INDEX_AFTER)
        buildindex(run); /* before any worker starts */
    size_t threads = run->cpus < n ? run->cpus : n;
    while (run->started + 1 < threads && run->started + 1 < run->cpus)
        startworker(run);
    size_t first = sweepfinish(run);
    sweepend(run);
    return first;
}
