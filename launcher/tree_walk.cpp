#include "launcher/tree_walk.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

DIR *dirstreamof(int fd)
{
    int copy = dup(fd);
    DIR *d = copy >= 0 ? fdopendir(copy) : nullptr;
    if (d == nullptr && copy >= 0) {
        const int err = errno;
        (void)close(copy); /* never read */
        errno = err;
    }
    return d;
}

/* Every name of the directory fd into level, read to its end. */
static int readnames(int fd, struct TreeLevel *level)
{
    level->names = nullptr;
    level->size = level->next = level->current = 0;
    DIR *d = dirstreamof(fd);
    if (d == nullptr)
        return 0;
    size_t capacity = 0;
    int ok = 1;
    for (;;) {
        errno = 0;
        struct dirent *e = readdir(d);
        if (e == nullptr) {
            ok = errno == 0;
            break;
        }
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        const size_t len = strlen(e->d_name) + 1;
        if (level->size + len > capacity) {
            const size_t grown = (capacity + len) * 2;
            char *names = static_cast<char *>(realloc(level->names, grown));
            if (names == nullptr) {
                errno = ENOMEM;
                ok = 0;
                break;
            }
            level->names = names;
            capacity = grown;
        }
        memcpy(level->names + level->size, e->d_name, len);
        level->size += len;
    }
    const int err = errno;
    (void)closedir(d); /* only read */
    if (!ok) {
        free(level->names);
        level->names = nullptr;
        errno = err;
    }
    return ok;
}

/* Opens dirfd/name and reads its names into levels[at]; the descriptor, or -1. */
static int enter(struct TreeWalk *w, int dirfd, const char *name, size_t at)
{
    if (at >= w->capacity) {
        const size_t grown = w->capacity == 0 ? 16 : w->capacity * 2;
        struct TreeLevel *levels = static_cast<struct TreeLevel *>(realloc(w->levels, grown * sizeof *levels));
        if (levels == nullptr) {
            errno = ENOMEM;
            return -1;
        }
        w->levels = levels;
        w->capacity = grown;
    }
    int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (w->makewritable)
        (void)fchmod(fd, 0700); /* best effort: reading or removing then says what fails */
    if (!readnames(fd, &w->levels[at])) {
        const int err = errno;
        (void)close(fd); /* nothing was written through it */
        errno = err;
        return -1;
    }
    return fd;
}

int treewalkbegin(struct TreeWalk *w, int dirfd, const char *name, int makewritable)
{
    w->fd = -1;
    w->depth = 0;
    w->levels = nullptr;
    w->capacity = 0;
    w->makewritable = makewritable;
    w->fd = enter(w, dirfd, name, 0);
    if (w->fd >= 0)
        return 1;
    const int err = errno;
    free(w->levels);
    w->levels = nullptr;
    errno = err;
    return 0;
}

const char *treewalknext(struct TreeWalk *w)
{
    struct TreeLevel *level = &w->levels[w->depth];
    if (level->next >= level->size)
        return nullptr;
    level->current = level->next;
    const char *name = level->names + level->next;
    level->next += strlen(name) + 1;
    return name;
}

int treewalkdown(struct TreeWalk *w, const char *name)
{
    int fd = enter(w, w->fd, name, w->depth + 1);
    if (fd < 0)
        return 0;
    (void)close(w->fd); /* nothing was written through it */
    w->fd = fd;
    ++w->depth;
    return 1;
}

const char *treewalkup(struct TreeWalk *w)
{
    const char *left = w->levels[w->depth - 1].names + w->levels[w->depth - 1].current;
    /* Nothing below the walk's root should move while it runs; if something
     * did, ".." is not where the names read above lead, and the walk stops. */
    int up = openat(w->fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat here, listed;
    if (up < 0)
        return nullptr;
    if (fstat(w->fd, &here) != 0 || fstatat(up, left, &listed, AT_SYMLINK_NOFOLLOW) != 0 ||
        here.st_dev != listed.st_dev || here.st_ino != listed.st_ino) {
        (void)close(up); /* nothing was written through it */
        errno = ESTALE;
        return nullptr;
    }
    (void)close(w->fd); /* nothing was written through it */
    w->fd = up;
    free(w->levels[w->depth].names);
    w->levels[w->depth].names = nullptr;
    --w->depth;
    return left;
}

void treewalkend(struct TreeWalk *w)
{
    if (w->fd >= 0)
        (void)close(w->fd); /* nothing was written through it */
    w->fd = -1;
    if (w->levels != nullptr) {
        for (size_t i = 0; i <= w->depth; ++i)
            free(w->levels[i].names);
    }
    free(w->levels);
    w->levels = nullptr;
    w->depth = 0;
}
