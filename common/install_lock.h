/* The installation's lock: cqev-remote holds it exclusively while it unpacks
 * and replaces lib64/ and bin/; every other start holds it shared while it
 * checks and loads them, so that it never sees a tree half replaced. */
#ifndef QEV_INSTALL_LOCK_H
#define QEV_INSTALL_LOCK_H

#ifdef __cplusplus
extern "C" {
#endif

/* The lock file, in the installation directory. */
#define QEV_LOCK_NAME ".cqev-remote.lock"

/* How long a start waits for a replacement to end before it gives up. */
#define QEV_LOCK_WAIT_SECONDS 30

/* Takes the lock of the installation instdir (with its trailing "/")
 * shared and returns its close-on-exec descriptor; -1 when there is no lock
 * file (no cqev-remote has run here) or the user we run as may not open it
 * (root's, 0600: an unprivileged start). Waits while a replacement holds
 * it, at most QEV_LOCK_WAIT_SECONDS; then, or when the lock file is not a
 * regular file or cannot be locked, prints
 * "QEV Error: TAG - ..." naming it and exits 1. */
int lockinstallationshared(const char *tag, const char *instdir);

/* Gives the lock up (fd -1: nothing), for every copy of the descriptor. */
void unlockinstallation(int fd);

#ifdef __cplusplus
}
#endif

#endif
