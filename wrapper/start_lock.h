/* The wrapper's share of the installation's lock: held from before its
 * checks until the application is compiled, so that cqev-remote never
 * replaces a tree while a start reads it. */
#ifndef QEV_WRAPPER_START_LOCK_H
#define QEV_WRAPPER_START_LOCK_H

#ifdef __cplusplus
extern "C" {
#endif

/* Takes the lock of the installation instdir shared (lockinstallationshared). */
void takestartlock(const char *instdir);

/* Its descriptor, -1 when none is held. */
int startlockdescriptor(void);

/* Exported for libqev.so, which calls it once the application is compiled:
 * gives the lock up. Called again, it does nothing. */
void startupCompiled(void);

#ifdef __cplusplus
}
#endif

#endif
