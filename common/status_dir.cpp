/* The status file's directories and the file itself, reached without
 * following a symbolic link: root must never create or empty something a
 * planted link names. Shared by the launchers' and the wrapper's opening. */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/status.h"

#define DIR_OPEN_FLAGS (O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)

int opendirnofollow(int basefd, const char *rel, int create, int *lastfailed)
{
    *lastfailed = 0;
    int cur = basefd == AT_FDCWD ? open(".", DIR_OPEN_FLAGS) : fcntl(basefd, F_DUPFD_CLOEXEC, 0);
    if (cur < 0)
        return -1;
    char name[PATH_MAX];
    for (const char *p = rel; *p != '\0';) {
        size_t len = strcspn(p, "/");
        if (len == 0) {
            ++p; /* doubled or leading "/" */
            continue;
        }
        /* Only a name with nothing after it is the last; "a/b/" makes b on the way. */
        int last = p[len] == '\0';
        int next = -1;
        if (len < sizeof name) {
            memcpy(name, p, len);
            name[len] = '\0';
            next = openat(cur, name, DIR_OPEN_FLAGS);
            /* Whatever is in the way (a file, a link) makes the creation fail. */
            if (next < 0 && create && mkdirat(cur, name, 0700) == 0)
                next = openat(cur, name, DIR_OPEN_FLAGS);
        }
        (void)close(cur); /* a directory we only walked through */
        if (next < 0) {
            *lastfailed = last;
            return -1;
        }
        cur = next;
        p += len;
    }
    return cur;
}

FILE *openstatusat(int dirfd, const char *name, int create, int cloexec)
{
    int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | (cloexec ? O_CLOEXEC : 0);
    int created = 0;
    int fd = -1;
    if (create) {
        fd = openat(dirfd, name, flags | O_CREAT | O_EXCL, 0600);
        created = fd >= 0;
    }
    if (fd < 0 && (!create || errno == EEXIST))
        fd = openat(dirfd, name, flags);
    if (fd < 0)
        return nullptr;
    /* Only a plain file of its own is emptied: never a FIFO, a device or a
     * hard link to some other file. */
    struct stat st;
    FILE *f = nullptr;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
        (!created || fchmod(fd, 0600) == 0) && ftruncate(fd, 0) == 0 &&
        fcntl(fd, F_SETFL, 0) == 0) /* blocking again */
        f = fdopen(fd, "w+");
    if (f == nullptr)
        (void)close(fd); /* nothing was written through it */
    return f;
}
