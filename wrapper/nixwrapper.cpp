/* cqev64: checks privilege and the installation again, builds the Perl
 * application's environment, command line and launch token, and runs it
 * through the Perl runtime library. */
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "common/audit.h"
#include "common/close_descriptors.h"
#include "common/fatal.h"
#include "common/globals.h"
#include "common/sigtable.h"
#include "common/status.h"
#include "common/std_descriptors.h"
#include "common/string_assembly.h"
#include "common/trust_check.h"
#include "libqev/runperl.h"
#include "wrapper/app_argv.h"
#include "wrapper/app_env.h"
#include "wrapper/launch_token.h"
#include "wrapper/option_scan.h"
#include "wrapper/run_record.h"
#include "wrapper/wrapper_globals.h"
#include "wrapper/wrapper_status.h"

extern char **environ;

#define TAG "wrapper"
#define INSTALLED_NAME_LEN 12 /* "lib64/cqev64" below the installation directory */

/* A stream that cannot be reopened is closed, which silences it as well. */
static void reopenstream(const char *path, FILE *stream)
{
    if (freopen(path, "w", stream) == nullptr) {
        /* deliberately ignored: nothing is written to it afterwards that matters */
    }
}

int main(int argc, char **argv)
{
    auditidentity("cqev64");
    openstandardfds();
    refusesetid(TAG);

    int unpriv = scanwrapperoptions(argc, argv);

    if (getuid() != 0) {
        if (!unpriv)
            qevfail(1, QEV_FAIL_STATUS_FIRST, TAG, "wrapper: Error - insufficient privilege.\n",
                    "QEV Error:\nNote: You must run qev / cqev as root, or via sudo! Exiting.\n");
        printf("QEV Warning: qev is running as non-privileged user -- results may be inaccurate.\n");
    }

    writeStatus(TAG, "Wrapper: start up.\n");

    char cwd[PATH_MAX + 1];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        qevdie(TAG, nullptr, "QEV Error: wrapper - unable to determine local current working directory. Exiting.\n");

    size_t n = (argc > 0 && argv[0] != nullptr) ? strlen(argv[0]) : 0;
    if (n <= INSTALLED_NAME_LEN || argv[0][n - INSTALLED_NAME_LEN - 1] != '/')
        qevdie(TAG, nullptr, "QEV Error: wrapper - cannot determine current path to qev. Exiting.\n");
    char *basepath = strndup(argv[0], n - INSTALLED_NAME_LEN);
    if (basepath == nullptr)
        qevdie(TAG, nullptr, "QEV Error: wrapper - memory allocation failed for qevExecBasePath. Exiting.\n");

    /* realpath writes at most PATH_MAX bytes; one more keeps room for the "/". */
    myResolvedPath = static_cast<char *>(malloc(PATH_MAX + 1));
    if (myResolvedPath == nullptr) {
        free(basepath);
        qevdie(TAG, nullptr, "QEV Error: wrapper - memory allocation failed for myResolvedPath. Exiting.\n");
    }
    if (realpath(basepath, myResolvedPath) == nullptr) {
        int err = errno;
        free(basepath);
        free(myResolvedPath);
        errno = err;
        qevfail(1, QEV_FAIL_ERRNO, TAG, nullptr, "QEV Error: wrapper - realpath failed");
    }
    free(basepath);
    strcat(myResolvedPath, "/");

    if (strchr(myResolvedPath, ' ') != nullptr) {
        free(myResolvedPath);
        qevdie(TAG, nullptr,
               "\nQEV Error: wrapper - Spaces in path to QEV application are not supported on this platform. Exiting.\n\n");
    }

    /* Started directly, too, we run only a tree that no one but root and the
     * user we run as can change. */
    trustinstallation(TAG, myResolvedPath);

    char *binpath = nullptr;
    const char *binparts[] = {myResolvedPath, "/bin", nullptr};
    stringCat(TAG, &binpath, binparts, QEV_STRING_LIMIT);

    writeStatus(TAG, "Wrapper: verify file signatures.\n");

    char *sigpath = nullptr;
    const char *sigparts[] = {myResolvedPath, "/", "qev.sig", nullptr};
    stringCat(TAG, &sigpath, sigparts, QEV_STRING_LIMIT);
    initsigtablenix(TAG, sigpath);
    free(sigpath);

    char **myenv = makeappenv(environ);

    writeStatus(TAG, "Wrapper: env and argv updated.\n");

    unsigned starttime = 0;
    char *token = makelaunchtoken(&starttime);

    char **myargv = makeappargv(argc, argv, binpath, token, cwd, starttime);

    (void)fflush(stdout);
    if (chdir(myResolvedPath) != 0) {
        /* deliberately ignored: the launcher started us there already */
    }
    if (debugEnabled == 0 && rungui == 0)
        reopenstream("/dev/null", stderr);

    writeStatus(TAG, "Wrapper: initialization complete. Start application.\n");
    /* Nothing of ours may stay buffered for the application's children to copy. */
    (void)fflush(stdout);

    /* The application and what it starts get the standard streams alone:
     * nothing its caller left open, no status descriptor to inherit. */
    closeinheriteddescriptors(statusdescriptor());

    runrecordstart(argc, argv, myargv, cwd);
    /* From here on argv's strings may hold the application's $0. */
    int status = RunPerl(argc + 4, myargv, myenv);
    /* The application's outcome is the chain's; nothing out of range (a
     * foreign runtime's -1, say) may read as success. */
    if (status < 0 || status > 255)
        status = 255;
    runrecordend(status);
    if (status != 0 && debugEnabled == 0 && rungui == 0) {
        /* Its messages went to /dev/null. Said before the streams go back to
         * the terminal, so that a caller reading our output sees it. */
        printf("QEV Error: wrapper - the application ended with status %d; start it with -d to see its messages.\n",
               status);
        (void)fflush(stdout); /* a closed standard output loses it, nothing more */
    }

    if (debugEnabled == 0) {
        /* Back to the terminal, wherever the application left them. */
        reopenstream("/dev/tty", stderr);
        reopenstream("/dev/tty", stdout);
    }

    free(binpath);
    free(token);
    free(myResolvedPath);
    myResolvedPath = nullptr;
    freeappvector(myargv);
    freeappvector(myenv);
    free(startUpUserName);
    startUpUserName = nullptr;
    exit(status);
}
