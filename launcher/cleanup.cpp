#include "launcher/cleanup.h"

#include <stdio.h>
#include <stdlib.h>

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
