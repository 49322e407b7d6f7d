#include "wrapper/option_scan.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/escape_text.h"
#include "common/globals.h"
#include "wrapper/wrapper_globals.h"

#define USERNAME_OPTION "--startUpUserName="
#define USERNAME_OPTION_LEN (sizeof USERNAME_OPTION - 1)

int scanwrapperoptions(int argc, char **argv)
{
    int unpriv = 0;
    for (int i = 0; i < argc; ++i) {
        char *arg = argv[i];
        if (arg == nullptr)
            break; /* a vector shorter than its count ends here */
        /* Echoed before it is looked at, so the text is the caller's. */
        if (debugEnabled) {
            printf("!wrapper:(Arguments passed to wrapper - agvc[%d]=", i);
            writeescaped(stdout, arg);
            printf("\n");
        }

        if (strcmp(arg, "-dd") == 0) {
            debugEnabled = 2;
            arg[2] = '\0'; /* the application knows only "-d" */
        } else if (strcmp(arg, "-d") == 0 || strcmp(arg, "-ds") == 0) {
            debugEnabled = 1;
        } else if (strcmp(arg, "--clean") == 0) {
            /* the application's option */
        } else if (strcmp(arg, "--unpriv") == 0) {
            unpriv = 1;
        } else if (strcmp(arg, "-rs") == 0) {
            isremote = 1;
        } else if (strcmp(arg, "--nodep") == 0) {
            nofaildeps = 1;
            arg[0] = '\0';
        } else if (strncmp(arg, USERNAME_OPTION, USERNAME_OPTION_LEN) == 0) {
            if (arg[USERNAME_OPTION_LEN] == '\0') {
                arg[0] = '\0';
            } else {
                free(startUpUserName);
                /* a name that cannot be kept is as if none was given */
                startUpUserName = strdup(arg + USERNAME_OPTION_LEN);
            }
        }
    }
    return unpriv;
}
