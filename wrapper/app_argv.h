/* The Perl application's command line. */
#ifndef QEV_APP_ARGV_H
#define QEV_APP_ARGV_H

#ifdef __cplusplus
extern "C" {
#endif

/* How far the wrapper's arguments move in the application's vector:
 * argv[i] (i >= 1) becomes its entry i + QEV_APP_ARGV_SHIFT. */
#define QEV_APP_ARGV_SHIFT 4

/* The options that hand the caller's directory and the start time on, in
 * the launcher's vector and the application's alike. */
#define QEV_CWD_OPTION "--localCmdDir="
#define QEV_STARTTIME_OPTION "--starttime="

/* A new argument vector of argc + QEV_APP_ARGV_SHIFT strings and a null
 * pointer, their count in *count (count may be null): the main module
 * binpath + "/QEV.pm" twice, "--run" + token, "--localCmdDir=" + cwd,
 * "--starttime=" + starttime, then argv[1..argc-1] filtered by argfilter.
 * Ends the process on failure. */
char **makeappargv(int argc, char **argv, const char *binpath, const char *token, const char *cwd,
                   unsigned starttime, int *count);

/* 1 when one of argv[1..argc-1] contains "--gui" anywhere: the
 * application runs graphically. */
int guirequested(int argc, char *const *argv);

#ifdef __cplusplus
}
#endif

#endif
