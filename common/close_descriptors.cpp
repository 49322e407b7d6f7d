#include "common/close_descriptors.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

/* musl has no closefrom, and its headers no close_range wrapper either. */
static int closerange(unsigned first, unsigned last)
{
    if (first > last)
        return 0;
#ifdef SYS_close_range
    return static_cast<int>(syscall(SYS_close_range, first, last, 0u));
#else
    return -1;
#endif
}

/* Without close_range (kernels before 5.9, a seccomp filter): the ones the
 * kernel lists. 0 when /proc could not be read. */
static int closelisted(int keep)
{
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr)
        return 0;
    const int own = dirfd(d);
    for (struct dirent *e; (e = readdir(d)) != nullptr;) {
        char *end = nullptr;
        long fd = strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || fd <= 2 || fd == keep || fd == own)
            continue;
        (void)close(static_cast<int>(fd)); /* EBADF at worst: closed is what we want */
    }
    (void)closedir(d);
    return 1;
}

void closeinheriteddescriptors(int keep)
{
    if (keep <= 2) {
        if (closerange(3, ~0u) == 0)
            return;
    } else if (closerange(3, static_cast<unsigned>(keep) - 1) == 0 &&
               closerange(static_cast<unsigned>(keep) + 1, ~0u) == 0) {
        return;
    }
    if (closelisted(keep))
        return;
    /* A descriptor opened before the limit was lowered may lie above the
     * soft limit, never above the hard one. */
    struct rlimit rl;
    rlim_t limit = getrlimit(RLIMIT_NOFILE, &rl) == 0 ? rl.rlim_max : 1024;
    if (limit == RLIM_INFINITY || limit > 1u << 20)
        limit = 1u << 20; /* the kernel's own ceiling (fs.nr_open) by default */
    for (rlim_t fd = 3; fd < limit; ++fd)
        if (static_cast<int>(fd) != keep)
            (void)close(static_cast<int>(fd)); /* EBADF for most: nothing to close */
}
