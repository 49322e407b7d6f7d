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

#include "common/trust_check.h"
#include "launcher/tree_walk.h"

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

static void describe(char *why, size_t whylen, const char *what, const char *detail)
{
    (void)snprintf(why, whylen, "%s%s", what, detail); /* a longer one is cut */
}

/* Removes what lies below dirfd/name (and, unless keeptop, the directory
 * itself), never through a link, going on past what cannot be removed. 1 when
 * all is gone; 0 with the first failure's errno otherwise. */
static int removebelow(int dirfd, const char *name, int keeptop)
{
    struct stat st;
    if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return keeptop || unlinkat(dirfd, name, 0) == 0;
    /* An archive may bring a directory without write permission. */
    struct TreeWalk w;
    if (!treewalkbegin(&w, dirfd, name, 1))
        return 0;
    int firsterr = 0;
    for (;;) {
        const char *entry = treewalknext(&w);
        if (entry == nullptr) {
            if (w.depth == 0)
                break;
            const char *left = treewalkup(&w);
            if (left == nullptr) {
                firsterr = firsterr != 0 ? firsterr : errno;
                break;
            }
            if (unlinkat(w.fd, left, AT_REMOVEDIR) != 0 && firsterr == 0)
                firsterr = errno;
            continue;
        }
        if (fstatat(w.fd, entry, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT && firsterr == 0)
                firsterr = errno;
        } else if (S_ISDIR(st.st_mode)) {
            if (!treewalkdown(&w, entry) && firsterr == 0)
                firsterr = errno;
        } else if (unlinkat(w.fd, entry, 0) != 0 && firsterr == 0) {
            firsterr = errno;
        }
    }
    treewalkend(&w);
    if (firsterr == 0 && !keeptop && unlinkat(dirfd, name, AT_REMOVEDIR) != 0)
        firsterr = errno;
    errno = firsterr;
    return firsterr == 0;
}

void removetree(int dirfd, const char *name)
{
    (void)removebelow(dirfd, name, 0); /* best effort, see the header */
}

void removestalestages(int instfd)
{
    DIR *d = dirstreamof(instfd);
    if (d == nullptr)
        return;
    while (struct dirent *e = readdir(d)) {
        if (strncmp(e->d_name, QEV_STAGE_PREFIX, sizeof QEV_STAGE_PREFIX - 1) == 0)
            removetree(instfd, e->d_name);
    }
    (void)closedir(d); /* only read */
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
        (void)close(fd); /* nothing was written through it */
    return -1;
}

/* The rules for one staged entry, the chain's own trust rules for a tree
 * the effective user alone may own: the offence as the words after its
 * path, or null when it may be installed. */
static const char *stagedentryoffence(const struct stat *st)
{
    const int fault =
        trustfault(st, QEV_TRUST_FILE_OR_DIRECTORY, geteuid(), QEV_RULE_NO_SETID | QEV_RULE_NO_EXTRA_LINKS);
    if (fault == QEV_FAULT_OWNER && geteuid() != 0)
        return "is not owned by the user";
    if (fault == QEV_FAULT_GROUP_WRITABLE || fault == QEV_FAULT_OTHERS_WRITABLE)
        return trustfaultwords(QEV_FAULT_WRITABLE);
    return trustfaultwords(fault);
}

/* rel is the entry's path relative to the staging directory, for why. */
static int examine(int dirfd, const char *name, const char *rel, struct stat *st, char *why, size_t whylen)
{
    if (fstatat(dirfd, name, st, AT_SYMLINK_NOFOLLOW) != 0) {
        describe(why, whylen, rel, ": cannot be examined");
        return 0;
    }
    const char *offence = stagedentryoffence(st);
    if (offence != nullptr)
        (void)snprintf(why, whylen, "%s %s", rel, offence); /* a longer one is cut */
    return offence == nullptr;
}

/* stagefd/top and everything below it, depth first, in the order the
 * directories list their entries. */
static int checktree(int stagefd, const char *top, char *why, size_t whylen)
{
    struct stat st;
    if (!examine(stagefd, top, top, &st, why, whylen))
        return 0;
    struct TreeWalk w;
    if (!treewalkbegin(&w, stagefd, top, 0)) {
        describe(why, whylen, top, ": cannot be read");
        return 0;
    }
    char rel[PATH_MAX]; /* the path of the directory at the walk's depth */
    size_t len = strlen(top);
    memcpy(rel, top, len + 1);
    int sound = 1;
    while (sound) {
        const char *name = treewalknext(&w);
        if (name == nullptr) {
            if (w.depth == 0)
                break;
            if (treewalkup(&w) == nullptr) {
                describe(why, whylen, rel, ": cannot be read");
                sound = 0;
                break;
            }
            len = static_cast<size_t>(strrchr(rel, '/') - rel);
            rel[len] = '\0';
            continue;
        }
        const size_t namelen = strlen(name);
        if (len + 1 + namelen >= sizeof rel) {
            describe(why, whylen, rel, ": a path below it is too long");
            sound = 0;
            break;
        }
        rel[len] = '/';
        memcpy(rel + len + 1, name, namelen + 1);
        if (!examine(w.fd, name, rel, &st, why, whylen)) {
            sound = 0;
        } else if (!S_ISDIR(st.st_mode)) {
            rel[len] = '\0';
        } else if (treewalkdown(&w, name)) {
            len += 1 + namelen;
        } else {
            describe(why, whylen, rel, ": cannot be read");
            sound = 0;
        }
    }
    treewalkend(&w);
    return sound;
}

int checkstagedtree(int stagefd, const char *top, char *why, size_t whylen)
{
    DIR *d = dirstreamof(stagefd);
    if (d == nullptr) {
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
    (void)closedir(d); /* only read */
    struct stat st;
    if (sound && !found) {
        describe(why, whylen, top, "/ is not in the archive");
        sound = 0;
    } else if (sound && (fstatat(stagefd, top, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))) {
        describe(why, whylen, top, " is not a directory");
        sound = 0;
    }
    return sound && checktree(stagefd, top, why, whylen);
}

/* What an overlay gives for a directory of its lower layer (without
 * redirect_dir): the directory cannot be renamed, yet what is new below it
 * can. A mount point (EBUSY) is left alone: nothing moves into it. */
static int cannotmove(int err)
{
    return err == EXDEV;
}

/* The old directory stays and gets the new one's entries, owner and mode.
 * Nothing of the old tree goes before a first move into it has worked;
 * QEV_TREE_HALF once anything of it is gone. */
static int replaceinplace(int instfd, int stagefd, const char *top)
{
    struct stat st;
    int oldfd = openat(instfd, top, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (oldfd < 0)
        return QEV_TREE_KEPT;
    struct TreeWalk fresh;
    if (fstatat(stagefd, top, &st, AT_SYMLINK_NOFOLLOW) != 0 || !treewalkbegin(&fresh, stagefd, top, 0)) {
        const int err = errno;
        (void)close(oldfd); /* nothing was written through it */
        errno = err;
        return QEV_TREE_KEPT;
    }
    /* The probe ends up in the old directory, which is emptied next. */
    static const char probe[] = QEV_STAGE_PREFIX "probe";
    if (mkdirat(fresh.fd, probe, 0700) != 0 || renameat(fresh.fd, probe, oldfd, probe) != 0) {
        const int err = errno;
        (void)unlinkat(fresh.fd, probe, AT_REMOVEDIR); /* removed with the staging directory otherwise */
        treewalkend(&fresh);
        (void)close(oldfd); /* nothing was written through it */
        errno = err;
        return QEV_TREE_KEPT;
    }
    int ok = removebelow(instfd, top, 1);
    while (ok) {
        const char *name = treewalknext(&fresh);
        if (name == nullptr)
            break;
        ok = renameat(fresh.fd, name, oldfd, name) == 0;
    }
    if (ok)
        ok = fchown(oldfd, st.st_uid, st.st_gid) == 0 && fchmod(oldfd, st.st_mode & 07777) == 0;
    const int err = errno;
    treewalkend(&fresh);
    (void)close(oldfd); /* nothing was written through it */
    errno = err;
    return ok ? QEV_TREE_INSTALLED : QEV_TREE_HALF;
}

int installstagedtree(int instfd, int stagefd, const char *top)
{
    if (syscall(SYS_renameat2, stagefd, top, instfd, top, RENAME_EXCHANGE) == 0)
        return QEV_TREE_INSTALLED;
    if (errno == ENOENT) /* first start: nothing to exchange with */
        return renameat(stagefd, top, instfd, top) == 0 ? QEV_TREE_INSTALLED : QEV_TREE_KEPT;
    if (cannotmove(errno))
        return replaceinplace(instfd, stagefd, top);
    if (errno != EINVAL && errno != ENOSYS)
        return QEV_TREE_KEPT;
    /* No exchange here: two renames under the lock, the old tree kept until
     * the new one is in. */
    if (renameat(instfd, top, stagefd, ".old") != 0)
        return cannotmove(errno) ? replaceinplace(instfd, stagefd, top) : QEV_TREE_KEPT;
    if (renameat(stagefd, top, instfd, top) == 0)
        return QEV_TREE_INSTALLED;
    const int err = errno;
    (void)renameat(stagefd, ".old", instfd, top); /* back as it was, if it can */
    errno = err;
    return QEV_TREE_KEPT;
}
