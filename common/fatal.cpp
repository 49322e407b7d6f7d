#include "common/fatal.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include "common/globals.h"
#include "common/status.h"

void qevstatus(const char *tag, const char *statusfmt)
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

void qevdie(const char *tag, const char *statusfmt, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    qevstatus(tag, statusfmt);
    exit(1);
}
