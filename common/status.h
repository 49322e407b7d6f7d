/* The remote-mode status file. */
#ifndef QEV_STATUS_H
#define QEV_STATUS_H

#include <stdio.h>

/* Where the status file lies below its base directory. */
#define QEV_STATUS_DIR "qev-remote-results/ApplicationLogs"
#define QEV_STATUS_NAME "status.txt"

#ifdef __cplusplus
extern "C" {
#endif

/* Rewrites the status file from its first byte with text. 1 when written,
 * 0 when status updates are off or no file is open. */
int writeStatus(const char *tag, const char *text);

/* Opens the directory rel below the directory open on basefd one name at a
 * time, never through a symbolic link; with create set, a missing name is
 * made with mode 0700 (as the umask allows). The last directory's
 * descriptor (close-on-exec), or -1 with *lastfailed 1 when the last name
 * failed and 0 when one before it did. An empty rel gives basefd's own;
 * basefd may be AT_FDCWD. */
int opendirnofollow(int basefd, const char *rel, int create, int *lastfailed);

/* The status stream ("w+": read and write, emptied) of the file name in the
 * directory dirfd, opened without following a symbolic link and only when
 * it is a regular file with one link. With create set a missing file is
 * made with mode 0600 whatever the umask. cloexec 0 keeps the descriptor
 * open across an exec. Null on any failure. */
FILE *openstatusat(int dirfd, const char *name, int create, int cloexec);

#ifdef __cplusplus
}
#endif

#endif
