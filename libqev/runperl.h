/* The one operation of the Perl runtime library libqev.so. */
#ifndef QEV_RUNPERL_H
#define QEV_RUNPERL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Runs argv[1] as a Perl program with argv[2..] as its arguments and env as
 * the whole process environment. Borrows both vectors. The directory of
 * argv[1] first passes the wrapper's start-up sweep (sweepStartupModules),
 * which ends the process when a file there is not signed; in a program
 * without it nothing runs and the result is 1. Returns what perl
 * would exit with (0-255); a process that the application forks does not
 * return but ends inside with its own status. An assigned $0 is written over
 * the process's original argument strings and, right after them, its
 * environment strings (what ps shows), which the caller's main() must no
 * longer need; environ then comes back as a copy of itself. Never where a
 * string of either vector lies. Called once per process. */
int RunPerl(int argc, char **argv, char **env);

#ifdef __cplusplus
}
#endif

#endif
