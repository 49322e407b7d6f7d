#include "common/parallel_sweep.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <tomcrypt.h>
#include <unistd.h>

#include <atomic>

#include "common/filesig.h"
#include "common/sweep_select.h"

/* One engine run; its workers share it through their argument. */
struct SweepRun {
    SweepItem *items;
    size_t count;
    const char *keytext;
    const SigIndex *index;
    int lookup;
    int stopfirst;
    std::atomic<size_t> next;
    std::atomic<size_t> firstfailed; /* count while none failed */
};

int sweepitemfailed(const SweepItem *item)
{
    if (item->selection == QEV_SWEEP_SKIP)
        return 0;
    return item->selection != QEV_SWEEP_VERIFY || item->sign != QEV_SIGN_OK;
}

/* A named file is opened as the sweep opens its files: without blocking,
 * and only a regular file is read. */
static int opennamed(const char *path, int *fd, int *err)
{
    *fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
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

static void examine(SweepRun *run, SweepItem *item, unsigned char *buf, size_t size)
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
    if (item->kind == QEV_ITEM_NAMED) {
        item->selection = opennamed(item->path, &fd, &item->err);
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
    item->sign = run->lookup ? verifyfdnix(fd, buf, size, have, run->keytext, run->index, item->sig, &item->detail)
                             : signfdnix(fd, buf, size, have, run->keytext, item->sig, &item->detail);
    (void)close(fd); /* read-only: nothing to lose */
}

static void *work(void *arg)
{
    SweepRun *run = static_cast<SweepRun *>(arg);
    /* Most selected files fit in one read of the large buffer; without
     * memory for it, small chunks do. */
    unsigned char chunk[QEV_SIG_CHUNK];
    unsigned char *large = static_cast<unsigned char *>(malloc(QEV_SWEEP_BUFFER));
    unsigned char *buf = large != nullptr ? large : chunk;
    size_t size = large != nullptr ? QEV_SWEEP_BUFFER : sizeof chunk;
    for (size_t i; (i = run->next.fetch_add(1)) < run->count;) {
        SweepItem *item = &run->items[i];
        if (run->stopfirst && i > run->firstfailed.load()) {
            item->examined = 0;
            item->selection = QEV_SWEEP_SKIP;
            continue;
        }
        examine(run, item, buf, size);
        if (sweepitemfailed(item)) {
            size_t seen = run->firstfailed.load();
            while (i < seen && !run->firstfailed.compare_exchange_weak(seen, i)) {
            }
        }
    }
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

size_t sweepitems(SweepItem *items, size_t n, const char *keytext, const SigIndex *index, int lookup,
                  int stopfirst)
{
    SweepRun run;
    run.items = items;
    run.count = n;
    run.keytext = keytext;
    run.index = index;
    run.lookup = lookup;
    run.stopfirst = stopfirst;
    run.next.store(0);
    run.firstfailed.store(n);
    /* The registry is written only here, before any worker reads it; a
     * failure shows in every signature. */
    (void)register_hash(&sha3_256_desc);

    size_t threads = usablecpus();
    if (threads > n)
        threads = n;
    pthread_t pool[CPU_SETSIZE];
    size_t started = 0;
    /* The calling thread is a worker too: a thread fewer, and when none
     * can be started the whole run is its own. */
    while (started + 1 < threads && pthread_create(&pool[started], nullptr, work, &run) == 0)
        ++started;
    (void)work(&run);
    for (size_t t = 0; t < started; ++t)
        (void)pthread_join(pool[t], nullptr); /* joinable threads of our own: cannot fail */

    for (size_t i = 0; i < n; ++i)
        if (items[i].examined && sweepitemfailed(&items[i]))
            return i;
    return n;
}
