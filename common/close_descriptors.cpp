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

static int kept(long fd, const int *keep, unsigned count)
{
    for (unsigned i = 0; i < count; ++i)
        if (keep[i] == fd)
            return 1;
    return 0;
}

/* Without close_range (kernels before 5.9, a seccomp filter): the ones the
 * kernel lists. 0 when /proc could not be read. */
static int closelisted(const int *keep, unsigned count)
{
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr)
        return 0;
    const int own = dirfd(d);
    for (struct dirent *e; (e = readdir(d)) != nullptr;) {
        char *end = nullptr;
        long fd = strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || fd <= 2 || kept(fd, keep, count) || fd == own)
            continue;
        (void)close(static_cast<int>(fd)); /* EBADF at worst: closed is what we want */
    }
    (void)closedir(d);
    return 1;
}

/* The ranges between the kept descriptors, lowest first; 0 when
 * close_range failed for one. */
static int closeranges(const int *keep, unsigned count)
{
    unsigned from = 3;
    for (;;) {
        /* The lowest kept descriptor at or above from. */
        long next = -1;
        for (unsigned i = 0; i < count; ++i)
            if (keep[i] >= static_cast<int>(from) && (next < 0 || keep[i] < next))
                next = keep[i];
        if (next < 0)
            return closerange(from, ~0u) == 0;
        if (closerange(from, static_cast<unsigned>(next) - 1) != 0)
            return 0;
        from = static_cast<unsigned>(next) + 1;
    }
}

void closeinheriteddescriptorsbut(const int *keep, unsigned count)
{
    if (closeranges(keep, count))
        return;
    if (closelisted(keep, count))
        return;
    /* A descriptor opened before the limit was lowered may lie above the
     * soft limit, never above the hard one. */
    struct rlimit rl;
    rlim_t limit = getrlimit(RLIMIT_NOFILE, &rl) == 0 ? rl.rlim_max : 1024;
    if (limit == RLIM_INFINITY || limit > 1u << 20)
        limit = 1u << 20; /* the kernel's own ceiling (fs.nr_open) by default */
    for (rlim_t fd = 3; fd < limit; ++fd)
        if (!kept(static_cast<long>(fd), keep, count))
            (void)close(static_cast<int>(fd)); /* EBADF for most: nothing to close */
}

void closeinheriteddescriptors(int keep)
{
    closeinheriteddescriptorsbut(&keep, 1);
}
