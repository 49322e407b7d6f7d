/*
 * Sends failure messages through qevvreport, which prints the text, writes the optional status
 * line before or after it and hands a bounded copy to the audit record. The variadic functions
 * only gather their arguments for it. The two die forms call exit after it returns, so message,
 * status and record come before the process ends.
 */
#include "common/fatal.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/audit.h"
#include "common/globals.h"
#include "common/status.h"

#define QEV_FAIL_RECORD 2048 /* of a message, what its audit record keeps */

static void qevstatus(const char *tag, const char *statusfmt)
{
    if (updatestatus && statusfmt != nullptr) {
        char line[128];
        /* Every status text is a literal at its call site taking the tag. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        snprintf(line, sizeof line, statusfmt, tag);
#pragma GCC diagnostic pop
        writeStatus(tag, line);
    }
}

void qevvreport(unsigned flags, const char *tag, const char *statusfmt, const char *fmt, va_list ap)
{
    // Taken before any output call can change errno: it is both the text QEV_FAIL_ERRNO prints and
    // the value put back at the end.
    const int err = errno;
    if (flags & QEV_FAIL_STATUS_FIRST)
        qevstatus(tag, statusfmt);
    char record[QEV_FAIL_RECORD];
    record[0] = '\0';
    if (fmt != nullptr) {
        // A va_list is used up by the function that reads it, so printing and recording each need
        // their own.
        va_list again;
        va_copy(again, ap);
        if (flags & QEV_FAIL_ERRNO) {
            /* One write, as perror makes it. */
            int n = vsnprintf(record, sizeof record, fmt, ap);
            // Where the message ends in record: n when it fitted, 0 after a formatting error, else
            // 2047. With n = 3000 the errno text has one byte left, which takes only the
            // terminator.
            size_t at = n < 0 ? 0 : static_cast<size_t>(n) < sizeof record ? static_cast<size_t>(n) : sizeof record - 1;
            (void)snprintf(record + at, sizeof record - at, ": %s", strerror(err));
            (void)fprintf(stderr, "%s\n", record);
        } else if (flags & QEV_FAIL_STDERR) {
            (void)vfprintf(stderr, fmt, ap);
            (void)vsnprintf(record, sizeof record, fmt, again);
        } else {
            (void)vprintf(fmt, ap); /* whole, whatever its length */
            (void)vsnprintf(record, sizeof record, fmt, again);
        }
        va_end(again);
    }
    if (!(flags & QEV_FAIL_STATUS_FIRST))
        qevstatus(tag, statusfmt);
    if (record[0] != '\0')
        auditrefusal(record);
    errno = err;
}

void qevreport(unsigned flags, const char *tag, const char *statusfmt, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    qevvreport(flags, tag, statusfmt, fmt, ap);
    va_end(ap);
}

void qevreportdie(int exitstatus, unsigned flags, const char *tag, const char *statusfmt, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    qevvreport(flags, tag, statusfmt, fmt, ap);
    va_end(ap);
    exit(exitstatus);
}

void qevdie(const char *tag, const char *statusfmt, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    qevvreport(0, tag, statusfmt, fmt, ap);
    va_end(ap);
    exit(1);
}
