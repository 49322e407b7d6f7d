/* The launchers' way of opening the status file. */
#ifndef QEV_LAUNCHER_STATUS_OPEN_H
#define QEV_LAUNCHER_STATUS_OPEN_H

#ifdef __cplusplus
extern "C" {
#endif

/* Creates path and its missing parents (mode 0700). 1 on success, -1 for a
 * null or relative path, -2 when a parent, -3 when the last one fails. */
int makepath(const char *path);

/* Opens the status file below the installation directory (myResolvedPath),
 * or before it is known below /opt/qev-remote where that exists, making
 * the directories where missing. The descriptor stays open across an exec.
 * 1 when open. */
int initStatus(void);

#ifdef __cplusplus
}
#endif

#endif
