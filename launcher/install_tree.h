/* cqev-remote's installation step: the lock that makes starts take turns,
 * staging directories left by killed starts, the check of a staged tree and
 * its move into the installation directory. */
#ifndef QEV_LAUNCHER_INSTALL_TREE_H
#define QEV_LAUNCHER_INSTALL_TREE_H

#include <stddef.h>

#include "common/install_lock.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The prefix of staging directories in the installation directory (the lock
 * file's name is QEV_LOCK_NAME). */
#define QEV_STAGE_PREFIX ".cqev-unpack-"

/* Opens (creating it 0600, never through a link) the regular file
 * QEV_LOCK_NAME in instfd and waits for an exclusive flock on it. Returns the
 * close-on-exec descriptor that holds the lock; -1 with the reason in *why. */
int lockinstallation(int instfd, const char **why);

/* Removes every QEV_STAGE_PREFIX entry of instfd, best effort. Only under the
 * lock: no other start can be using one then. */
void removestalestages(int instfd);

/* Removes name in dirfd and, for a directory, everything below it, never
 * through a symbolic link; best effort: what stays behind is removed by the
 * next start, which holds the lock. */
void removetree(int dirfd, const char *name);

/* Checks the tree unpacked below the directory stagefd for the archive of top
 * ("lib64" or "bin"): nothing beside the directory top; below it only
 * directories and regular files with a single link, none setuid or setgid,
 * none writable by group or others, all owned by the effective user. 1 when
 * sound; 0 with the first offence, as "PATH is ...", in why. */
int checkstagedtree(int stagefd, const char *top, char *why, size_t whylen);

/* What installstagedtree did. */
enum {
    QEV_TREE_INSTALLED = 1, /* the new tree is in place */
    QEV_TREE_KEPT = 0,      /* nothing changed: the old tree is in place */
    QEV_TREE_HALF = -1      /* replaced in part: what is not yet moved stays below stagefd */
};

/* Puts the checked tree stagefd/top in the place of instfd/top: in one
 * exchange where the file system can (the old tree, if any, then lies below
 * stagefd), else by two renames; where the old directory cannot be renamed
 * (EXDEV, as an overlay's lower layer gives) but entries can be moved into it,
 * in place: the old directory's entries removed, never through a link, the
 * new ones moved in, and its owner and mode set to the new one's. Only under
 * the lock. A failure leaves errno set. */
int installstagedtree(int instfd, int stagefd, const char *top);

#ifdef __cplusplus
}
#endif

#endif
