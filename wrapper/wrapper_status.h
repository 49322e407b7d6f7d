/* The wrapper's status stream. */
#ifndef QEV_WRAPPER_STATUS_H
#define QEV_WRAPPER_STATUS_H

#ifdef __cplusplus
extern "C" {
#endif

/* The wrapper's form of the status-file opening: it only reuses a status
 * file the launcher has left below the working directory, emptied, with
 * its first line. 1 when open; status updates are on only then. */
int initStatus(void);

/* The descriptor of the open status stream, made close-on-exec so that no
 * program the application starts inherits it; -1 when none is open. */
int statusfdcloseonexec(void);

#ifdef __cplusplus
}
#endif

#endif
