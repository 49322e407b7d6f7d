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

unsigned startuid = static_cast<unsigned>(-1);
unsigned starteuid = static_cast<unsigned>(-1);

void refusesetid(const char *tag)
{
    startuid = getuid();
    starteuid = geteuid();
    if (startuid != starteuid || getgid() != getegid())
        qevdie(tag, nullptr,
               "QEV Error: %s - started with a set-user-id or set-group-id bit; start qev / cqev as root, or via "
               "sudo! Exiting.\n",
               tag);
}

/* The effective user: as refusesetid read it, where it has. */
static uid_t effectiveuser(void)
{
    return starteuid != static_cast<unsigned>(-1) ? static_cast<uid_t>(starteuid) : geteuid();
}

[[noreturn]] static void untrusteddie(const char *tag, const char *path, const char *reason)
{
    qevdie(tag, TRUST_STATUS, "QEV Error: %s - %s %s. Exiting.\n", tag, path, reason);
}

[[noreturn]] static void unexamineddie(const char *tag, const char *path, int err)
{
    qevdie(tag, TRUST_STATUS, "QEV Error: %s - %s cannot be examined: %s. Exiting.\n", tag, path,
           strerror(err));
}

/* In the order of the faults. */
static const char *const faultwords[] = {
    nullptr,
    "is a symbolic link",
    "is not a regular file",
    "is not a directory",
    "is neither a regular file nor a directory",
    "is a hard link",
    "is setuid or setgid",
    "is not owned by root",
    "is writable by its group",
    "is writable by others",
    "is writable by group or others",
};
static_assert(sizeof faultwords / sizeof faultwords[0] == QEV_FAULT_WRITABLE + 1, "a word for every fault");

const char *trustfaultwords(int fault)
{
    return fault >= 0 && fault <= QEV_FAULT_WRITABLE ? faultwords[fault] : faultwords[QEV_FAULT_OTHERS_WRITABLE];
}

void trustfaultdie(const char *tag, const char *path, int fault)
{
    if (fault != QEV_FAULT_OWNER)
        untrusteddie(tag, path, trustfaultwords(fault));
    const uid_t self = effectiveuser();
    if (self == 0)
        untrusteddie(tag, path, trustfaultwords(QEV_FAULT_OWNER));
    char reason[64];
    (void)snprintf(reason, sizeof reason, "is not owned by root or by uid %u", static_cast<unsigned>(self));
    untrusteddie(tag, path, reason);
}

/* The installation's rules: root's or the effective user's (self) alone. */
static void enforce(const char *tag, uid_t self, const struct stat *st, const char *path, int kind, int rules)
{
    const int fault = trustfault(st, kind, self, rules | QEV_RULE_ROOT_TOO);
    if (fault != QEV_TRUST_SOUND)
        trustfaultdie(tag, path, fault);
}

static void enforcefd(const char *tag, int fd, const char *path, int kind, int rules)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        unexamineddie(tag, path, errno);
    enforce(tag, effectiveuser(), &st, path, kind, rules);
}

void trustopened(const char *tag, int fd, const char *path, int kind)
{
    enforcefd(tag, fd, path, kind, 0);
}

struct TrustedInstallation trustedinstall;

/* A missing name may be passed over only where no one but root and the
 * effective user could create it: the directory's owner was checked, so its
 * mode alone decides. A sticky bit does not help: anyone may add a name. */
static int closeddirectory(const struct stat *st)
{
    return (st->st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

/* Joins dir ("" standing for "/") and name into out, or ends the process. */
static void joinname(const char *tag, char *out, size_t outlen, const char *dir, const char *name, size_t namelen)
{
    if (snprintf(out, outlen, "%s/%.*s", dir, static_cast<int>(namelen), name) >= static_cast<int>(outlen))
        unexamineddie(tag, dir, ENAMETOOLONG);
}

/* The walk's state and scratch: static, so that a refusal deep in it leaves
 * the stack small, and the root's descriptor and status, taken once a walk. */
static struct {
    uid_t self;       /* the effective user, read once */
    int remote;       /* the remote-only entries are looked at */
    int rootfd;       /* "/", checked as an ancestor */
    struct stat rootst;
    int dirfd;        /* the directory the walk is in */
    int owned;        /* dirfd is the walk's own, closed when it moves on */
    int dirchecked;   /* dirfd has passed as an ancestor */
    struct stat dirst; /* its status, taken when it was opened */
    char at[PATH_MAX]; /* its canonical path, "" standing for "/" */
    char rest[PATH_MAX]; /* the names still to resolve */
    char next[PATH_MAX];
    char target[PATH_MAX];
    char full[PATH_MAX];
} walk;

static const char *walkat(void)
{
    return walk.at[0] != '\0' ? walk.at : "/";
}

static void walkleave(void)
{
    if (walk.owned)
        (void)close(walk.dirfd); /* a directory only walked through */
    walk.owned = 0;
}

static void walkfromroot(void)
{
    walkleave();
    walk.dirfd = walk.rootfd;
    walk.dirst = walk.rootst;
    walk.at[0] = '\0';
    walk.dirchecked = 1;
}

/* Resolves path one name at a time, never letting the kernel follow a link:
 * an absolute path from the root, a relative one from the checked directory
 * basefd (status basest, canonical path basepath). Every directory passed
 * through is checked once (sticky ones may be writable by all), every link
 * met is checked (its owner; its directory was checked on the way) and then
 * followed from where it leads, and the object reached is checked as kind.
 * Fills resolved (PATH_MAX bytes) with the object's canonical path and *st
 * with its status, and returns its O_PATH descriptor; returns -1 when a name
 * on the way does not exist, optional is set and the directory it is
 * missing from is closed to others. Every other failure ends the process
 * naming the offending path. */
static int resolvechecked(const char *tag, int basefd, const struct stat *basest, const char *basepath,
                          const char *path, int kind, int optional, char *resolved, struct stat *st)
{
    if (snprintf(walk.rest, sizeof walk.rest, "%s", path) >= static_cast<int>(sizeof walk.rest))
        unexamineddie(tag, path, ENAMETOOLONG);
    if (path[0] == '/') {
        walk.owned = 0;
        walkfromroot();
    } else {
        walk.owned = 0;
        walk.dirfd = basefd;
        walk.dirst = *basest;
        (void)snprintf(walk.at, sizeof walk.at, "%s", basepath); /* no longer than a path already walked */
        walk.dirchecked = 1;
    }
    int links = 0;
    const char *p = walk.rest;
    for (;;) {
        while (*p == '/')
            ++p;
        if (*p == '\0')
            break; /* the path ends at the directory reached */
        if (!walk.dirchecked) {
            enforce(tag, walk.self, &walk.dirst, walkat(), QEV_TRUST_DIRECTORY, QEV_RULE_STICKY_OK);
            walk.dirchecked = 1;
        }
        const size_t len = strcspn(p, "/");
        const char *after = p + len;
        if (len == 1 && p[0] == '.') {
            p = after;
            continue;
        }
        if (len == 2 && p[0] == '.' && p[1] == '.') {
            /* The parent lies on the canonical path already walked. */
            int up = openat(walk.dirfd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (up < 0 || fstat(up, &walk.dirst) != 0)
                unexamineddie(tag, walkat(), errno);
            walkleave();
            walk.dirfd = up;
            walk.owned = 1;
            char *slash = strrchr(walk.at, '/');
            if (slash != nullptr)
                *slash = '\0';
            walk.dirchecked = 0;
            p = after;
            continue;
        }
        char *full = walk.full;
        joinname(tag, full, sizeof walk.full, walk.at, p, len);
        char name[NAME_MAX + 1];
        if (len > NAME_MAX)
            unexamineddie(tag, full, ENAMETOOLONG);
        memcpy(name, p, len);
        name[len] = '\0';

        int fd = openat(walk.dirfd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            if (!optional || err != ENOENT)
                unexamineddie(tag, full, err);
            if (!closeddirectory(&walk.dirst))
                untrusteddie(tag, full, "is missing from a directory others may write to");
            walkleave();
            return -1;
        }
        if (fstat(fd, st) != 0)
            unexamineddie(tag, full, errno);

        if (S_ISLNK(st->st_mode)) {
            enforce(tag, walk.self, st, full, QEV_TRUST_LINK, 0);
            if (++links > TRUST_MAX_LINKS)
                unexamineddie(tag, full, ELOOP);
            /* The very link just examined, read through its descriptor. */
            const ssize_t n = readlinkat(fd, "", walk.target, sizeof walk.target);
            if (n < 0)
                unexamineddie(tag, full, errno);
            if (static_cast<size_t>(n) >= sizeof walk.target)
                unexamineddie(tag, full, ENAMETOOLONG);
            walk.target[n] = '\0';
            (void)close(fd); /* the link itself is done with */
            if (snprintf(walk.next, sizeof walk.next, "%s/%s", walk.target, after) >= static_cast<int>(sizeof walk.next))
                unexamineddie(tag, full, ENAMETOOLONG);
            memcpy(walk.rest, walk.next, strlen(walk.next) + 1);
            p = walk.rest;
            if (walk.target[0] == '/')
                walkfromroot();
            continue;
        }

        const char *more = after;
        while (*more == '/')
            ++more;
        if (*more == '\0') {
            enforce(tag, walk.self, st, full, kind, 0);
            walkleave();
            memcpy(resolved, full, strlen(full) + 1);
            return fd;
        }
        /* A name with more below it: checked as a directory on the way. */
        if (!S_ISDIR(st->st_mode))
            untrusteddie(tag, full, trustfaultwords(QEV_FAULT_NOT_DIRECTORY));
        walkleave();
        walk.dirfd = fd;
        walk.owned = 1;
        walk.dirst = *st;
        memcpy(walk.at, full, strlen(full) + 1);
        walk.dirchecked = 0;
        p = after;
    }
    enforce(tag, walk.self, &walk.dirst, walkat(), kind, 0);
    (void)snprintf(resolved, PATH_MAX, "%s", walkat());
    *st = walk.dirst;
    if (walk.owned) {
        walk.owned = 0;
        return walk.dirfd;
    }
    /* The walk ends where it began (the root, or the base): a descriptor of the caller's own. */
    int fd = fcntl(walk.dirfd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        unexamineddie(tag, walkat(), errno);
    return fd;
}

struct NamedEntry {
    int slot;
    int parent;
    const char *name;
    int kind;
    int remote;
};

#define QEV_ENTRY_ROW(slot, parent, name, kind, remote) {slot, parent, name, kind, remote},
static const struct NamedEntry namedentries[] = {QEV_INSTALL_ENTRIES(QEV_ENTRY_ROW)};
#undef QEV_ENTRY_ROW

static char nopath[] = "";

/* e's path becomes a copy of path ("" without one). */
static void setpath(const char *tag, struct TrustedEntry *e, const char *path)
{
    if (e->path != nopath)
        free(const_cast<char *>(e->path));
    e->path = nopath;
    if (path[0] == '\0')
        return;
    char *copy = strdup(path);
    if (copy == nullptr)
        unexamineddie(tag, path, ENOMEM);
    e->path = copy;
}

static void checkentry(const char *tag, const struct NamedEntry *n)
{
    struct TrustedEntry *e = &trustedinstall.entry[n->slot];
    if (e->fd >= 0)
        (void)close(e->fd); /* what was there before a step replaced it */
    e->fd = -1;
    setpath(tag, e, "");
    const struct TrustedEntry *parent = &trustedinstall.entry[n->parent];
    if ((n->remote && !walk.remote) || parent->fd < 0)
        return; /* not looked at, or below a name that is not there */
    /* "" stands for "/" in the paths of what lies below it. */
    const char *base = strcmp(parent->path, "/") == 0 ? "" : parent->path;
    char resolved[PATH_MAX];
    e->fd = resolvechecked(tag, parent->fd, &parent->st, base, n->name, n->kind, 1, resolved,
                           &e->st);
    if (e->fd >= 0)
        setpath(tag, e, resolved);
}

void trustinstallation(const char *tag, const char *instdir, int remote)
{
    for (struct TrustedEntry &e : trustedinstall.entry) {
        e.fd = -1;
        setpath(tag, &e, "");
    }
    walk.self = effectiveuser();
    walk.remote = remote;
    /* Kept for trustentryagain; close-on-exec, like every descriptor here. */
    walk.rootfd = openat(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (walk.rootfd < 0 || fstat(walk.rootfd, &walk.rootst) != 0)
        unexamineddie(tag, "/", errno);
    enforce(tag, walk.self, &walk.rootst, "/", QEV_TRUST_DIRECTORY, QEV_RULE_STICKY_OK);

    struct TrustedEntry *top = &trustedinstall.entry[QEV_ENTRY_TOP];
    char resolved[PATH_MAX];
    top->fd = resolvechecked(tag, -1, nullptr, "", instdir, QEV_TRUST_DIRECTORY, 0, resolved, &top->st);
    setpath(tag, top, resolved);
    for (const struct NamedEntry &n : namedentries)
        checkentry(tag, &n);
}

int trustreopen(int slot, int flags)
{
    const struct TrustedEntry *e = &trustedinstall.entry[slot];
    if (e->fd < 0) {
        errno = ENOENT;
        return -1;
    }
    char byfd[32];
    (void)snprintf(byfd, sizeof byfd, "/proc/self/fd/%d", e->fd);
    /* openat: musl's open sets close-on-exec once more with fcntl. */
    int fd = openat(AT_FDCWD, byfd, flags | O_CLOEXEC);
    if (fd >= 0 || access("/proc/self/fd", F_OK) == 0)
        return fd;
    fd = open(e->path, flags | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_dev != e->st.st_dev || st.st_ino != e->st.st_ino)) {
        (void)close(fd); /* not what was checked */
        errno = ESTALE;
        return -1;
    }
    return fd;
}

void trustentryagain(const char *tag, int slot)
{
    int again[QEV_ENTRY_COUNT] = {};
    again[slot] = 1;
    for (const struct NamedEntry &n : namedentries) {
        if (!again[n.slot] && !again[n.parent])
            continue;
        again[n.slot] = 1;
        checkentry(tag, &n);
    }
}
