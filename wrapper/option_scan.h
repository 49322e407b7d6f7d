/* The wrapper's own command-line options. */
#ifndef QEV_OPTION_SCAN_H
#define QEV_OPTION_SCAN_H

#ifdef __cplusplus
extern "C" {
#endif

/* Applies the wrapper's options among argv[0..argc-1] to the globals and
 * rewrites some of them in place for the application: "-dd" becomes "-d",
 * "--nodep" and a bare "--startUpUserName=" become empty strings. "-rs"
 * sets isremote (the caller opens the status file). Only scans: opens
 * nothing.
 * Returns 1 when "--unpriv" was given, else 0. */
int scanwrapperoptions(int argc, char **argv);

#ifdef __cplusplus
}
#endif

#endif
