/* The launcher's own global and its release routine. */
#ifndef QEV_LAUNCHER_CLEANUP_H
#define QEV_LAUNCHER_CLEANUP_H

#ifdef __cplusplus
extern "C" {
#endif

extern char *binPath; /* installation directory + "lib64", heap string */

/* Releases binPath, myResolvedPath and the status file, then each list given
 * (null-terminated arrays of heap strings, or null). */
void cleanup_resources(char **myenv, char **myargv);

#ifdef __cplusplus
}
#endif

#endif
