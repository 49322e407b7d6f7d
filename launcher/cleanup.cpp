#include "launcher/cleanup.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include "common/fatal.h"
#include "common/globals.h"

char *binPath = nullptr;

static void freeList(char **list)
{
    if (list == nullptr)
        return;
    for (char **p = list; *p != nullptr; ++p)
        free(*p);
    free(list);
}

void cleanup_resources(char **myenv, char **myargv)
{
    free(binPath);
    binPath = nullptr;
    free(myResolvedPath);
    myResolvedPath = nullptr;
    if (statusFile != nullptr)
        (void)fclose(statusFile); /* the process ends next: nothing to report to */
    statusFile = nullptr;
    freeList(myenv);
    freeList(myargv);
}

void launcherdie(char **myenv, char **myargv, const char *statusfmt, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    qevvreport(0, "launcher", statusfmt, fmt, ap); /* before the release closes the status file */
    va_end(ap);
    (void)fflush(stdout); /* a closed standard output loses the message, nothing more */
    cleanup_resources(myenv, myargv);
    exit(1);
}
