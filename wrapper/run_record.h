/* The wrapper's audit records of a run: its start and its end. */
#ifndef QEV_WRAPPER_RUN_RECORD_H
#define QEV_WRAPPER_RUN_RECORD_H

#ifdef __cplusplus
extern "C" {
#endif

/* Learns, for every record of this process, who started the wrapper: the
 * launcher's note (taken out of the environment) when the launcher did,
 * else the wrapper's own options. Call first thing. */
void runrecordcontext(int argc, char **argv);

/* Records the start of the application, just before it runs: the
 * installation directory, the mode, the real user, sudo's caller and the
 * login uid where there are any, the caller's working directory (the real
 * one the launcher noted, else cwd, the wrapper's at start) and the user's
 * arguments as appargv (the application's vector) holds them. argv is the
 * wrapper's own vector. From
 * here until runrecordend, a fatal signal to this process (not to a process
 * it forks) is recorded as the run's end. */
void runrecordstart(int argc, char **argv, char *const *appargv, const char *cwd);

/* Records the end of the run with the application's status, in this
 * process only: a forked child of the application never records one. */
void runrecordend(int status);

/* Puts sig back to what the wrapper had there before the application: the
 * handler that records the run's end where runrecordstart set one, the
 * default otherwise. libqev.so calls it for each signal Perl's own handler
 * catches before Perl destroys the interpreter. sigaction's result. */
int resetSignalDisposition(int sig);

#ifdef __cplusplus
}
#endif

#endif
