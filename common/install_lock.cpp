#include "common/install_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "common/fatal.h"

#define LOCK_STATUS "Error: %s - cannot lock the installation.\n"

/* Whole seconds since start: the bound needs no finer grain. */
static long secondssince(const struct timespec *start)
{
    struct timespec now = {};
    (void)clock_gettime(CLOCK_MONOTONIC, &now); /* cannot fail for this clock */
    return static_cast<long>(now.tv_sec - start->tv_sec);
}

int lockinstallationshared(const char *tag, const char *instdir)
{
    char path[PATH_MAX];
    if (snprintf(path, sizeof path, "%s" QEV_LOCK_NAME, instdir) >= static_cast<int>(sizeof path))
        qevdie(tag, LOCK_STATUS, "QEV Error: %s - cannot lock %s" QEV_LOCK_NAME ": %s. Exiting.\n", tag, instdir,
               strerror(ENAMETOOLONG));
    /* Only locked, never read: not through a link, never blocking on a
     * FIFO, never a terminal of ours. */
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == EACCES)
            return -1;
        qevdie(tag, LOCK_STATUS, "QEV Error: %s - cannot lock %s: %s. Exiting.\n", tag, path, strerror(errno));
    }
    struct stat st;
    const char *why = fstat(fd, &st) != 0 ? strerror(errno) : !S_ISREG(st.st_mode) ? "not a regular file" : nullptr;
    if (why != nullptr) {
        (void)close(fd); /* refused */
        qevdie(tag, LOCK_STATUS, "QEV Error: %s - cannot lock %s: %s. Exiting.\n", tag, path, why);
    }
    struct timespec start = {};
    (void)clock_gettime(CLOCK_MONOTONIC, &start); /* cannot fail for this clock */
    for (;;) {
        if (flock(fd, LOCK_SH | LOCK_NB) == 0)
            return fd;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            const int err = errno;
            (void)close(fd); /* refused */
            qevdie(tag, LOCK_STATUS, "QEV Error: %s - cannot lock %s: %s. Exiting.\n", tag, path, strerror(err));
        }
        if (secondssince(&start) >= QEV_LOCK_WAIT_SECONDS)
            break;
        /* A replacement is under way; it ends within moments. */
        const struct timespec pause = {0, 10000000L}; /* 10 ms */
        (void)nanosleep(&pause, nullptr); /* an interrupted pause only polls sooner */
    }
    (void)close(fd); /* given up */
    qevdie(tag, "Error: %s - the installation is being replaced.\n",
           "QEV Error: %s - %s is being replaced by cqev-remote: waited %d seconds for it to end. Try again later. "
           "Exiting.\n",
           tag, instdir, QEV_LOCK_WAIT_SECONDS);
}

void unlockinstallation(int fd)
{
    if (fd < 0)
        return;
    /* Unlocked first: a child the application forked may hold a copy. */
    (void)flock(fd, LOCK_UN); /* a lock we hold: cannot fail */
    (void)close(fd);          /* only locked: nothing to lose */
}
