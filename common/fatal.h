/* The one way the shared routines and programs give up. */
#ifndef QEV_FATAL_H
#define QEV_FATAL_H

#ifdef __cplusplus
extern "C" {
#endif

/* While status updates are on and statusfmt is not null, formats statusfmt
 * with tag as its only argument into 128 bytes and writes it as the status
 * line. */
void qevstatus(const char *tag, const char *statusfmt);

/* Prints the message on standard output, then the status line as qevstatus
 * does, and exits with status 1. */
[[noreturn]] void qevdie(const char *tag, const char *statusfmt, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif

#endif
