/* The one operation of the Perl runtime library libqev.so. */
#ifndef QEV_RUNPERL_H
#define QEV_RUNPERL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Runs argv[1] as a Perl program with argv[2..] as its arguments and env as
 * the whole process environment. Borrows both vectors; returns the
 * application's exit status. Called once per process. */
int RunPerl(int argc, char **argv, char **env);

#ifdef __cplusplus
}
#endif

#endif
