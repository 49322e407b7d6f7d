/* A directory walk without recursion that holds two descriptors whatever the
 * depth: it goes down by name and back up through "..", each directory's
 * names read when it is entered. */
#ifndef QEV_LAUNCHER_TREE_WALK_H
#define QEV_LAUNCHER_TREE_WALK_H

#include <dirent.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A stream of its own over the directory open on fd, read from its start;
 * fd stays the caller's. Null with errno set when it cannot be had. */
DIR *dirstreamof(int fd);

struct TreeLevel {
    char *names;    /* the directory's entry names, each ending in NUL, "." and ".." left out */
    size_t size;    /* bytes of names in use */
    size_t next;    /* offset of the next name to hand out */
    size_t current; /* offset of the name handed out last */
};

struct TreeWalk {
    int fd;                   /* the directory at depth, or -1 */
    size_t depth;             /* 0 is the directory the walk began in */
    struct TreeLevel *levels; /* levels[0] to levels[depth] */
    size_t capacity;
    int makewritable;         /* each directory made 0700 before its names are read */
};

/* Opens dirfd/name (a directory, never through a link) as depth 0. 1 when
 * done; 0 with errno set otherwise, and nothing to end. */
int treewalkbegin(struct TreeWalk *w, int dirfd, const char *name, int makewritable);

/* The next name of the directory at depth (w->fd), or null when all are
 * handed out. Valid until the walk goes up from that depth. */
const char *treewalknext(struct TreeWalk *w);

/* Goes down into name, the name handed out last at this depth (a directory,
 * never through a link). 1 when done; 0 with errno set, the walk unchanged. */
int treewalkdown(struct TreeWalk *w, const char *name);

/* Goes back up from depth > 0 and returns the name of the directory left, as
 * its parent lists it; null with errno set when ".." is not the directory
 * that holds it under that name, which ends the walk's use. */
const char *treewalkup(struct TreeWalk *w);

/* Closes and releases what the walk holds. */
void treewalkend(struct TreeWalk *w);

#ifdef __cplusplus
}
#endif

#endif
