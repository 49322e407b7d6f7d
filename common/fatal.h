/* The one way the shared routines and programs give up. */
#ifndef QEV_FATAL_H
#define QEV_FATAL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Prints the message on standard output, then, while status updates are on
 * and statusfmt is not null, writes statusfmt (formatted with tag as its only
 * argument, into 128 bytes) as the status line, and exits with status 1. */
/* While status updates are on, formats statusfmt with tag as its only
 * argument into 128 bytes and writes it as the status line. */
void qevstatus(const char *tag, const char *statusfmt);

[[noreturn]] void qevdie(const char *tag, const char *statusfmt, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif

#endif
