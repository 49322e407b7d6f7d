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

/* The launcher's failures that release what it holds: the message (fmt
 * null: none) on standard output and the status line as qevdie writes
 * them, then cleanup_resources with the lists given, and exit status 1. */
[[noreturn]] void launcherdie(char **myenv, char **myargv, const char *statusfmt, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

#ifdef __cplusplus
}
#endif

#endif
