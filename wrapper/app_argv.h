/* The Perl application's command line. */
#ifndef QEV_APP_ARGV_H
#define QEV_APP_ARGV_H

#ifdef __cplusplus
extern "C" {
#endif

/* A new argument vector of argc + 4 strings and a null pointer: the main
 * module binpath + "/QEV.pm" twice, "--run" + token, "--localCmdDir=" + cwd,
 * "--starttime=" + starttime, then argv[1..argc-1] filtered by argfilter.
 * Sets rungui when one of those contains "--gui". Ends the process on
 * failure. */
char **makeappargv(int argc, char **argv, const char *binpath, const char *token,
                   const char *cwd, unsigned starttime);

#ifdef __cplusplus
}
#endif

#endif
