/* Globals only the wrapper has, exported with the shared ones (the names
 * cqev64.dynlist lists) for the application's modules to bind to. */
#ifndef QEV_WRAPPER_GLOBALS_H
#define QEV_WRAPPER_GLOBALS_H

#ifdef __cplusplus
extern "C" {
#endif

extern int rungui;            /* an application argument contains "--gui" */
extern char *startUpUserName; /* name from "--startUpUserName=", or null */
extern int nofaildeps;        /* "--nodep" was given */

#ifdef __cplusplus
}
#endif

#endif
