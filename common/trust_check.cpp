#include "common/trust_check.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/fatal.h"

#define TRUST_STATUS "Error: %s - installation not trusted.\n"

[[noreturn]] static void untrusted(const char *tag, const char *path, const char *reason)
{
    qevdie(tag, TRUST_STATUS, "QEV Error: %s - %s %s. Exiting.\n", tag, path, reason);
}

[[noreturn]] static void unexamined(const char *tag, const char *path, int err)
{
    qevdie(tag, TRUST_STATUS, "QEV Error: %s - %s cannot be examined: %s. Exiting.\n", tag, path,
           strerror(err));
}

/* stickyok: an ancestor whose sticky bit keeps others from replacing what
 * they do not own. */
static void checkstat(const char *tag, const struct stat *st, const char *path, int kind, int stickyok)
{
    if (S_ISLNK(st->st_mode))
        untrusted(tag, path, "is a symbolic link");
    if (kind == QEV_TRUST_REGULAR && !S_ISREG(st->st_mode))
        untrusted(tag, path, "is not a regular file");
    if (kind == QEV_TRUST_DIRECTORY && !S_ISDIR(st->st_mode))
        untrusted(tag, path, "is not a directory");
    if (st->st_uid != 0)
        untrusted(tag, path, "is not owned by root");
    if (stickyok && S_ISDIR(st->st_mode) && (st->st_mode & S_ISVTX))
        return;
    if (st->st_mode & S_IWGRP)
        untrusted(tag, path, "is writable by its group");
    if (st->st_mode & S_IWOTH)
        untrusted(tag, path, "is writable by others");
}

static void checkfd(const char *tag, int fd, const char *path, int kind, int stickyok)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        unexamined(tag, path, errno);
    checkstat(tag, &st, path, kind, stickyok);
}

void trustopened(const char *tag, int fd, const char *path, int kind)
{
    if (getuid() != 0)
        return;
    checkfd(tag, fd, path, kind, 0);
}

/* Opens name below dirfd as it is, a link included, and without touching a
 * device: only to be examined. -1 when it does not exist and may be missing;
 * every other failure ends the process. */
static int openasis(const char *tag, int dirfd, const char *name, const char *path, int optional)
{
    int fd = openat(dirfd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (optional && errno == ENOENT)
            return -1;
        unexamined(tag, path, errno);
    }
    return fd;
}

/* Opens the absolute path one name at a time from "/" without following a
 * link, checking every directory on the way (ancestors with the sticky-bit
 * exemption) and the last name as kind; returns its descriptor. */
static int walkchecked(const char *tag, const char *abspath, int kind)
{
    /* walked: the part of abspath opened so far, "" standing for "/". */
    char walked[PATH_MAX + 1] = "";
    char name[PATH_MAX + 1];
    const char *p = abspath;
    while (*p == '/')
        ++p;
    int dirfd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0)
        unexamined(tag, "/", errno);
    while (*p != '\0') {
        checkfd(tag, dirfd, walked[0] != '\0' ? walked : "/", QEV_TRUST_DIRECTORY, 1);
        size_t len = strcspn(p, "/");
        size_t used = strlen(walked);
        if (len >= sizeof name || used + 1 + len >= sizeof walked)
            unexamined(tag, abspath, ENAMETOOLONG);
        memcpy(name, p, len);
        name[len] = '\0';
        walked[used] = '/';
        memcpy(walked + used + 1, name, len + 1);
        int next = openasis(tag, dirfd, name, walked, 0);
        (void)close(dirfd); /* a directory we only walked through */
        dirfd = next;
        p += len;
        while (*p == '/')
            ++p;
    }
    checkfd(tag, dirfd, walked[0] != '\0' ? walked : "/", kind, 0);
    return dirfd;
}

/* Checks dirpath/name, open on dirfd, when it exists: returns its descriptor
 * or -1. A link there (a root-owned directory of links into an installation)
 * is checked as the path it resolves to, every directory from "/" on. */
static int checkentry(const char *tag, int dirfd, const char *dirpath, const char *name, int kind)
{
    char path[PATH_MAX + 32];
    snprintf(path, sizeof path, "%s/%s", dirpath, name);
    int fd = openasis(tag, dirfd, name, path, 1);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0)
        unexamined(tag, path, errno);
    if (S_ISLNK(st.st_mode)) {
        (void)close(fd); /* the link itself: root's, in a directory only root can change */
        char target[PATH_MAX];
        if (realpath(path, target) == nullptr)
            unexamined(tag, path, errno);
        return walkchecked(tag, target, kind);
    }
    checkstat(tag, &st, path, kind, 0);
    return fd;
}

static void closechecked(int fd)
{
    if (fd >= 0)
        (void)close(fd); /* opened only to be examined */
}

void trustinstallation(const char *tag, const char *instdir)
{
    if (getuid() != 0)
        return;
    char dirpath[PATH_MAX + 1];
    snprintf(dirpath, sizeof dirpath, "%s", instdir);
    for (size_t len = strlen(dirpath); len > 0 && dirpath[len - 1] == '/'; --len)
        dirpath[len - 1] = '\0'; /* "" stands for "/" in the entries' paths */
    int dirfd = walkchecked(tag, instdir, QEV_TRUST_DIRECTORY);

    closechecked(checkentry(tag, dirfd, dirpath, "qev.sig", QEV_TRUST_REGULAR));
    closechecked(checkentry(tag, dirfd, dirpath, "bin", QEV_TRUST_DIRECTORY));
    int lib = checkentry(tag, dirfd, dirpath, "lib64", QEV_TRUST_DIRECTORY);
    if (lib >= 0) {
        char libpath[PATH_MAX + 8];
        snprintf(libpath, sizeof libpath, "%s/lib64", dirpath);
        closechecked(checkentry(tag, lib, libpath, "cqev64", QEV_TRUST_REGULAR));
        closechecked(checkentry(tag, lib, libpath, "libqev.so", QEV_TRUST_REGULAR));
        (void)close(lib);
    }
    (void)close(dirfd);
}
