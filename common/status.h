/* The remote-mode status file. */
#ifndef QEV_STATUS_H
#define QEV_STATUS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Rewrites the status file from its first byte with text. 1 when written,
 * 0 when status updates are off or no file is open. */
int writeStatus(const char *tag, const char *text);

/* Creates path and its missing parents (mode 0700). 1 on success, -1 for a
 * null or relative path, -2 when a parent, -3 when the last one fails. */
int makepath(const char *path);

/* Opens the status file; each program links its own form (the launchers'
 * in common/status_open.cpp, the wrapper's in wrapper/). 1 when open. */
int initStatus(void);

#ifdef __cplusplus
}
#endif

#endif
