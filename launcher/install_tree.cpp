#include "launcher/install_tree.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

static void describe(char *why, size_t whylen, const char *what, const char *detail)
{
    snprintf(why, whylen, "%s%s", what, detail);
}

void removetree(int dirfd, const char *name)
{
    struct stat st;
    if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (!S_ISDIR(st.st_mode)) {
        (void)unlinkat(dirfd, name, 0); /* best effort, see the header */
        return;
    }
    int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        (void)fchmod(fd, 0700); /* an archive may bring a directory without write permission */
        DIR *d = fdopendir(fd);
        if (d == nullptr) {
            close(fd);
        } else {
            while (struct dirent *e = readdir(d)) {
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                    removetree(fd, e->d_name);
            }
            closedir(d);
        }
    }
    (void)unlinkat(dirfd, name, AT_REMOVEDIR); /* best effort, see the header */
}

void removestalestages(int instfd)
{
    int fd = dup(instfd);
    if (fd < 0)
        return;
    DIR *d = fdopendir(fd);
    if (d == nullptr) {
        close(fd);
        return;
    }
    while (struct dirent *e = readdir(d)) {
        if (strncmp(e->d_name, QEV_STAGE_PREFIX, strlen(QEV_STAGE_PREFIX)) == 0)
            removetree(instfd, e->d_name);
    }
    closedir(d);
}

/* The descriptor is close-on-exec and its caller never closes it, so the lock
 * is held until the exec. */
int lockinstallation(int instfd, const char **why)
{
    int fd = openat(instfd, QEV_LOCK_NAME, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat st;
    *why = nullptr;
    if (fd < 0 || fstat(fd, &st) != 0)
        *why = strerror(errno);
    else if (!S_ISREG(st.st_mode))
        *why = "not a regular file";
    while (*why == nullptr && flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            *why = strerror(errno);
    }
    if (*why == nullptr)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

/* rel is the entry's path relative to the staging directory, for why. */
static int checkentry(int dirfd, const char *name, const char *rel, char *why, size_t whylen)
{
    struct stat st;
    if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        describe(why, whylen, rel, ": cannot be examined");
        return 0;
    }
    if (S_ISLNK(st.st_mode)) {
        describe(why, whylen, rel, " is a symbolic link");
        return 0;
    }
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
        describe(why, whylen, rel, " is neither a regular file nor a directory");
        return 0;
    }
    if (S_ISREG(st.st_mode) && st.st_nlink != 1) {
        describe(why, whylen, rel, " is a hard link");
        return 0;
    }
    if ((st.st_mode & (S_ISUID | S_ISGID)) != 0) {
        describe(why, whylen, rel, " is setuid or setgid");
        return 0;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        describe(why, whylen, rel, " is writable by group or others");
        return 0;
    }
    if (st.st_uid != geteuid()) {
        describe(why, whylen, rel, geteuid() == 0 ? " is not owned by root" : " is not owned by the user");
        return 0;
    }
    if (!S_ISDIR(st.st_mode))
        return 1;

    int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (d == nullptr) {
        if (fd >= 0)
            close(fd);
        describe(why, whylen, rel, ": cannot be read");
        return 0;
    }
    int sound = 1;
    while (sound) {
        errno = 0;
        struct dirent *e = readdir(d);
        if (e == nullptr) {
            if (errno != 0) {
                describe(why, whylen, rel, ": cannot be read");
                sound = 0;
            }
            break;
        }
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        char sub[PATH_MAX];
        if (snprintf(sub, sizeof sub, "%s/%s", rel, e->d_name) >= static_cast<int>(sizeof sub)) {
            describe(why, whylen, rel, ": a path below it is too long");
            sound = 0;
        } else {
            sound = checkentry(fd, e->d_name, sub, why, whylen);
        }
    }
    closedir(d);
    return sound;
}

int checkstagedtree(int stagefd, const char *top, char *why, size_t whylen)
{
    int fd = dup(stagefd);
    DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (d == nullptr) {
        if (fd >= 0)
            close(fd);
        describe(why, whylen, "the staging directory", " cannot be read");
        return 0;
    }
    int found = 0;
    int sound = 1;
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        if (strcmp(e->d_name, top) != 0) {
            snprintf(why, whylen, "%s lies outside %s/", e->d_name, top);
            sound = 0;
            break;
        }
        found = 1;
    }
    closedir(d);
    struct stat st;
    if (sound && !found) {
        describe(why, whylen, top, "/ is not in the archive");
        sound = 0;
    } else if (sound && (fstatat(stagefd, top, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))) {
        describe(why, whylen, top, " is not a directory");
        sound = 0;
    }
    return sound && checkentry(stagefd, top, top, why, whylen);
}

int installstagedtree(int instfd, int stagefd, const char *top)
{
    if (syscall(SYS_renameat2, stagefd, top, instfd, top, RENAME_EXCHANGE) == 0)
        return 1;
    if (errno == ENOENT) /* first start: nothing to exchange with */
        return renameat(stagefd, top, instfd, top) == 0;
    if (errno != EINVAL && errno != ENOSYS)
        return 0;
    /* No exchange here: two renames under the lock, the old tree kept until
     * the new one is in. */
    if (renameat(instfd, top, stagefd, ".old") != 0)
        return 0;
    if (renameat(stagefd, top, instfd, top) == 0)
        return 1;
    const int err = errno;
    (void)renameat(stagefd, ".old", instfd, top); /* back as it was, if it can */
    errno = err;
    return 0;
}
