#include <stdio.h>

#include "common/globals.h"
#include "common/status.h"

int writeStatus(const char *tag, const char *text)
{
    if (statusFile == nullptr || updatestatus == 0)
        return 0;
    /* The first line is always the latest: rewrite from the start, no truncation. */
    rewind(statusFile);
    fputs(text, statusFile);
    fflush(statusFile); /* write errors are not reported: best effort */
    if (debugEnabled >= 2)
        printf("!%s: write to status file: %s.\n", tag, text);
    return 1;
}
