/* Process-global state shared by the launchers, the wrapper and the shared
 * routines. One instance per program; all start as zero or null. */
#ifndef QEV_GLOBALS_H
#define QEV_GLOBALS_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

extern int debugEnabled;     /* 0 off, 1 debug lines, 2 detailed */
extern int updatestatus;     /* non-zero: status lines go to statusFile */
extern FILE *statusFile;     /* open status stream, or null */
extern int isremote;         /* remote mode */
extern char *myResolvedPath; /* installation directory, ends in "/" */

#ifdef __cplusplus
}
#endif

#endif
