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
#include "common/globals.h"

#define TRUST_STATUS "Error: %s - installation not trusted.\n"
/* As the kernel counts: more links than this on one path is a loop. */
#define TRUST_MAX_LINKS 40

int trustfault(const struct stat *st, int kind, unsigned owner, int rules)
{
    const mode_t mode = st->st_mode;
    const int ownerok = st->st_uid == owner || ((rules & QEV_RULE_ROOT_TOO) != 0 && st->st_uid == 0);
    if (S_ISLNK(mode)) {
        if (kind != QEV_TRUST_LINK)
            return QEV_FAULT_SYMLINK;
        /* A link's own mode bits mean nothing: who owns it decides where it leads. */
        return ownerok ? QEV_TRUST_SOUND : QEV_FAULT_OWNER;
    }
    if (kind == QEV_TRUST_REGULAR && !S_ISREG(mode))
        return QEV_FAULT_NOT_REGULAR;
    if (kind == QEV_TRUST_DIRECTORY && !S_ISDIR(mode))
        return QEV_FAULT_NOT_DIRECTORY;
    if (kind == QEV_TRUST_FILE_OR_DIRECTORY && !S_ISREG(mode) && !S_ISDIR(mode))
        return QEV_FAULT_NOT_FILE_OR_DIRECTORY;
    if ((rules & QEV_RULE_NO_EXTRA_LINKS) != 0 && S_ISREG(mode) && st->st_nlink != 1)
        return QEV_FAULT_EXTRA_LINKS;
    if ((rules & QEV_RULE_NO_SETID) != 0 && (mode & (S_ISUID | S_ISGID)) != 0)
        return QEV_FAULT_SETID;
    if (!ownerok)
        return QEV_FAULT_OWNER;
    /* Others may add to a sticky directory, but not replace what they do not own. */
    if ((rules & QEV_RULE_STICKY_OK) != 0 && S_ISDIR(mode) && (mode & S_ISVTX) != 0)
        return QEV_TRUST_SOUND;
    if ((mode & S_IWGRP) != 0)
        return QEV_FAULT_GROUP_WRITABLE;
    if ((mode & S_IWOTH) != 0)
        return QEV_FAULT_OTHERS_WRITABLE;
    return QEV_TRUST_SOUND;
}

void refusesetid(const char *tag)
{
    if (getuid() != geteuid() || getgid() != getegid())
        qevdie(tag, nullptr,
               "QEV Error: %s - started with a set-user-id or set-group-id bit; start qev / cqev as root, or via "
               "sudo! Exiting.\n",
               tag);
}

[[noreturn]] static void untrusted(const char *tag, const char *path, const char *reason)
{
    qevdie(tag, TRUST_STATUS, "QEV Error: %s - %s %s. Exiting.\n", tag, path, reason);
}

[[noreturn]] static void unexamined(const char *tag, const char *path, int err)
{
    qevdie(tag, TRUST_STATUS, "QEV Error: %s - %s cannot be examined: %s. Exiting.\n", tag, path,
           strerror(err));
}

static const char *faulttext(int fault)
{
    switch (fault) {
    case QEV_FAULT_SYMLINK:
        return "is a symbolic link";
    case QEV_FAULT_NOT_REGULAR:
        return "is not a regular file";
    case QEV_FAULT_NOT_DIRECTORY:
        return "is not a directory";
    case QEV_FAULT_NOT_FILE_OR_DIRECTORY:
        return "is neither a regular file nor a directory";
    case QEV_FAULT_EXTRA_LINKS:
        return "is a hard link";
    case QEV_FAULT_SETID:
        return "is setuid or setgid";
    case QEV_FAULT_GROUP_WRITABLE:
        return "is writable by its group";
    default:
        return "is writable by others";
    }
}

/* The installation's rules: root's or the effective user's alone. */
static void enforce(const char *tag, const struct stat *st, const char *path, int kind, int rules)
{
    const uid_t self = geteuid();
    const int fault = trustfault(st, kind, self, rules | QEV_RULE_ROOT_TOO);
    if (fault == QEV_TRUST_SOUND)
        return;
    if (fault != QEV_FAULT_OWNER)
        untrusted(tag, path, faulttext(fault));
    if (self == 0)
        untrusted(tag, path, "is not owned by root");
    char reason[64];
    (void)snprintf(reason, sizeof reason, "is not owned by root or by uid %u", static_cast<unsigned>(self));
    untrusted(tag, path, reason);
}

static void enforcefd(const char *tag, int fd, const char *path, int kind, int rules)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        unexamined(tag, path, errno);
    enforce(tag, &st, path, kind, rules);
}

void trustopened(const char *tag, int fd, const char *path, int kind)
{
    enforcefd(tag, fd, path, kind, 0);
}

static int openroot(const char *tag)
{
    int fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        unexamined(tag, "/", errno);
    return fd;
}

/* Joins dir ("" standing for "/") and name into out, or ends the process. */
static void joinname(const char *tag, char *out, size_t outlen, const char *dir, const char *name, size_t namelen)
{
    if (snprintf(out, outlen, "%s/%.*s", dir, static_cast<int>(namelen), name) >= static_cast<int>(outlen))
        unexamined(tag, dir, ENAMETOOLONG);
}

/* Resolves the absolute path one name at a time, never letting the kernel
 * follow a link: every directory passed through is checked (sticky ones may
 * be writable by all), every link met is checked (its owner; its directory
 * was checked on the way) and then followed from where it leads, and the
 * object reached is checked as kind. Fills resolved (PATH_MAX bytes) with the
 * object's canonical path and returns its O_PATH descriptor; returns -1 when
 * a name on the way does not exist and optional is set. Every failure ends
 * the process naming the offending path. */
static int resolvechecked(const char *tag, const char *path, int kind, int optional, char *resolved)
{
    char rest[PATH_MAX]; /* the names still to resolve */
    if (snprintf(rest, sizeof rest, "%s", path) >= static_cast<int>(sizeof rest))
        unexamined(tag, path, ENAMETOOLONG);
    char at[PATH_MAX] = ""; /* the canonical path of dirfd, "" standing for "/" */
    int dirfd = openroot(tag);
    int dirchecked = 0;
    int links = 0;
    const char *p = rest;
    for (;;) {
        while (*p == '/')
            ++p;
        if (*p == '\0')
            break; /* the path ends at the directory reached */
        if (!dirchecked) {
            enforcefd(tag, dirfd, at[0] != '\0' ? at : "/", QEV_TRUST_DIRECTORY, QEV_RULE_STICKY_OK);
            dirchecked = 1;
        }
        const size_t len = strcspn(p, "/");
        const char *after = p + len;
        if (len == 1 && p[0] == '.') {
            p = after;
            continue;
        }
        if (len == 2 && p[0] == '.' && p[1] == '.') {
            /* The parent lies on the canonical path already walked. */
            int up = openat(dirfd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (up < 0)
                unexamined(tag, at[0] != '\0' ? at : "/", errno);
            (void)close(dirfd); /* a directory only walked through */
            dirfd = up;
            char *slash = strrchr(at, '/');
            if (slash != nullptr)
                *slash = '\0';
            dirchecked = 0;
            p = after;
            continue;
        }
        char full[PATH_MAX];
        joinname(tag, full, sizeof full, at, p, len);
        char name[NAME_MAX + 1];
        if (len > NAME_MAX)
            unexamined(tag, full, ENAMETOOLONG);
        memcpy(name, p, len);
        name[len] = '\0';

        int fd = openat(dirfd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            if (optional && err == ENOENT) {
                (void)close(dirfd);
                return -1;
            }
            unexamined(tag, full, err);
        }
        struct stat st;
        if (fstat(fd, &st) != 0)
            unexamined(tag, full, errno);

        if (S_ISLNK(st.st_mode)) {
            enforce(tag, &st, full, QEV_TRUST_LINK, 0);
            if (++links > TRUST_MAX_LINKS)
                unexamined(tag, full, ELOOP);
            char target[PATH_MAX];
            /* The very link just examined, read through its descriptor. */
            const ssize_t n = readlinkat(fd, "", target, sizeof target);
            if (n < 0)
                unexamined(tag, full, errno);
            if (static_cast<size_t>(n) >= sizeof target)
                unexamined(tag, full, ENAMETOOLONG);
            target[n] = '\0';
            (void)close(fd); /* the link itself is done with */
            char next[PATH_MAX];
            if (snprintf(next, sizeof next, "%s/%s", target, after) >= static_cast<int>(sizeof next))
                unexamined(tag, full, ENAMETOOLONG);
            memcpy(rest, next, strlen(next) + 1);
            p = rest;
            if (target[0] == '/') {
                (void)close(dirfd);
                dirfd = openroot(tag);
                at[0] = '\0';
                dirchecked = 0;
            }
            continue;
        }

        const char *more = after;
        while (*more == '/')
            ++more;
        if (*more == '\0') {
            enforce(tag, &st, full, kind, 0);
            (void)close(dirfd);
            memcpy(resolved, full, strlen(full) + 1);
            return fd;
        }
        /* A name with more below it: checked as a directory on the way. */
        if (!S_ISDIR(st.st_mode))
            untrusted(tag, full, "is not a directory");
        (void)close(dirfd);
        dirfd = fd;
        memcpy(at, full, strlen(full) + 1);
        dirchecked = 0;
        p = after;
    }
    enforcefd(tag, dirfd, at[0] != '\0' ? at : "/", kind, 0);
    (void)snprintf(resolved, PATH_MAX, "%s", at[0] != '\0' ? at : "/");
    return dirfd;
}

static void closechecked(int fd)
{
    if (fd >= 0)
        (void)close(fd); /* opened only to be examined */
}

/* Checks dir/name when it exists. */
static void checkentry(const char *tag, const char *dir, const char *name, int kind)
{
    char path[PATH_MAX];
    joinname(tag, path, sizeof path, dir, name, strlen(name));
    char resolved[PATH_MAX];
    closechecked(resolvechecked(tag, path, kind, 1, resolved));
}

void trustwrapper(const char *tag, const char *path, char *resolved, size_t len)
{
    char program[PATH_MAX];
    int fd = resolvechecked(tag, path, QEV_TRUST_REGULAR, 1, program);
    if (fd < 0) {
        (void)snprintf(resolved, len, "%s", path);
        return;
    }
    (void)close(fd); /* examined only */
    /* The loader takes libqev.so from the program's own directory, where the
     * links led: a sticky directory will not do, others could add one later. */
    char dir[PATH_MAX];
    memcpy(dir, program, strlen(program) + 1);
    *strrchr(dir, '/') = '\0'; /* program is absolute: there is a "/" */
    checkentry(tag, dir, "libqev.so", QEV_TRUST_REGULAR);
    char dirresolved[PATH_MAX];
    closechecked(resolvechecked(tag, dir[0] != '\0' ? dir : "/", QEV_TRUST_DIRECTORY, 0, dirresolved));
    if (snprintf(resolved, len, "%s", program) >= static_cast<int>(len))
        unexamined(tag, program, ENAMETOOLONG);
}

void trustinstallation(const char *tag, const char *instdir)
{
    char dir[PATH_MAX];
    closechecked(resolvechecked(tag, instdir, QEV_TRUST_DIRECTORY, 0, dir));
    if (strcmp(dir, "/") == 0)
        dir[0] = '\0'; /* "" stands for "/" in the entries' paths */

    checkentry(tag, dir, "qev.sig", QEV_TRUST_REGULAR);
    checkentry(tag, dir, "qev.sig.ed25519", QEV_TRUST_REGULAR);
    checkentry(tag, dir, "bin", QEV_TRUST_DIRECTORY);
    checkentry(tag, dir, "lib64", QEV_TRUST_DIRECTORY);
    char path[PATH_MAX];
    joinname(tag, path, sizeof path, dir, "lib64/cqev64", 12);
    char program[PATH_MAX];
    trustwrapper(tag, path, program, sizeof program);
    checkentry(tag, dir, "lib64/libqev.so", QEV_TRUST_REGULAR);
    if (isremote) {
        /* Of any kind here: the unpacking refuses what is not a regular file itself. */
        checkentry(tag, dir, "lib64.tar.gz", QEV_TRUST_ANY);
        checkentry(tag, dir, "bin.tar.gz", QEV_TRUST_ANY);
    }
}
