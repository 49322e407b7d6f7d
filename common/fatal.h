/* The one way the shared routines and programs give up: one message, an
 * optional status line, an optional errno text, an exit status, and the
 * refusal's audit record. */
#ifndef QEV_FATAL_H
#define QEV_FATAL_H

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

/* How the message of a failure goes out (flags, or-ed). */
#define QEV_FAIL_STATUS_FIRST 1u /* the status line before the message, not after it */
#define QEV_FAIL_ERRNO 2u        /* as perror: on standard error, then ": " and errno's text */
#define QEV_FAIL_STDERR 4u       /* on standard error as it is */

/* Prints the message (fmt null: none) on standard output, or as flags say;
 * while status updates are on and statusfmt is not null, writes the status
 * line, statusfmt formatted with tag as its only argument (128 bytes at
 * most); and records the message as a refusal in the audit log. Returns, so
 * that the caller ends the process itself after what it still must do
 * (cleanup's removals, a second message). */
void qevreport(unsigned flags, const char *tag, const char *statusfmt, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
void qevvreport(unsigned flags, const char *tag, const char *statusfmt, const char *fmt, va_list ap)
    __attribute__((format(printf, 4, 0)));

/* qevreport, then the end of the process with exitstatus. */
[[noreturn]] void qevreportdie(int exitstatus, unsigned flags, const char *tag, const char *statusfmt,
                               const char *fmt, ...) __attribute__((format(printf, 5, 6)));

/* The common case: the message on standard output, then the status line,
 * exit status 1. */
[[noreturn]] void qevdie(const char *tag, const char *statusfmt, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif

#endif
