/* cqev64: checks privilege and the installation again, builds the Perl
 * application's environment, command line and launch token, and runs it
 * through the Perl runtime library. */
#include <dlfcn.h>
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
#include "common/install_dir.h"
#include "common/sig_origin.h"
#include "common/sigtable.h"
#include "common/status.h"
#include "common/std_descriptors.h"
#include "common/string_assembly.h"
#include "common/trust_check.h"
#include "wrapper/app_argv.h"
#include "wrapper/app_env.h"
#include "wrapper/launch_token.h"
#include "wrapper/option_scan.h"
#include "wrapper/run_record.h"
#include "wrapper/start_lock.h"
#include "wrapper/wrapper_globals.h"
#include "wrapper/wrapper_status.h"

extern char **environ;

#define TAG "wrapper"
#define INSTALLED_NAME "lib64/cqev64" /* below the installation directory */
#define INSTALLED_NAME_LEN (sizeof INSTALLED_NAME - 1)

/* A stream that cannot be reopened is closed, which silences it as well. */
static void reopenstream(const char *path, FILE *stream)
{
    (void)!freopen(path, "w", stream); /* nothing written to it afterwards matters */
}

static void refuseunprivileged(int unpriv)
{
    if (startuid == 0)
        return;
    if (!unpriv)
        qevreportdie(1, QEV_FAIL_STATUS_FIRST, TAG, "wrapper: Error - insufficient privilege.\n",
                     "QEV Error:\nNote: You must run qev / cqev as root, or via sudo! Exiting.\n");
    printf("QEV Warning: qev is running as non-privileged user -- results may be inaccurate.\n");
}

/* The directory we were started in, for the application's command line and
 * the run record. */
static void findcallerdir(char *dir, size_t size)
{
    if (getcwd(dir, size) == nullptr)
        qevdie(TAG, nullptr, "QEV Error: wrapper - unable to determine local current working directory. Exiting.\n");
}

static const struct InstallDirMessages installdirmessages = {
    "QEV Error: wrapper - memory allocation failed for qevExecBasePath. Exiting.\n",
    "QEV Error: wrapper - memory allocation failed for myResolvedPath. Exiting.\n",
    "QEV Error: wrapper - realpath failed",
};

/* myResolvedPath from argv[0], which must be the installed path
 * INST/lib64/cqev64, as the launcher starts it; the name itself is not
 * compared. */
static void resolveinstallation(int argc, char **argv)
{
    size_t n = (argc > 0 && argv[0] != nullptr) ? strlen(argv[0]) : 0;
    if (n <= INSTALLED_NAME_LEN || argv[0][n - INSTALLED_NAME_LEN - 1] != '/')
        qevdie(TAG, nullptr, "QEV Error: wrapper - cannot determine current path to qev. Exiting.\n");
    if (resolveinstalldir(TAG, argv[0], n - INSTALLED_NAME_LEN, &installdirmessages)) {
        free(myResolvedPath);
        myResolvedPath = nullptr;
        qevdie(TAG, nullptr,
               "\nQEV Error: wrapper - Spaces in path to QEV application are not supported on this platform. Exiting.\n\n");
    }
}

/* The application's directory, where its main module is. A new string. */
static char *appbindir(void)
{
    char *binpath = nullptr;
    const char *binparts[] = {myResolvedPath, "/bin", nullptr};
    stringCat(TAG, &binpath, binparts, QEV_STRING_LIMIT);
    return binpath;
}

static void loadsignatures(void)
{
    writeStatus(TAG, "Wrapper: verify file signatures.\n");
    char *sigpath = sigfilepath(TAG);
    /* The very qev.sig and signature the installation check examined. */
    (void)initsigtablechecked(TAG, sigpath); /* returns only when loaded */
    /* Over the very bytes the table was built from, before anything of the
     * installation is used. */
    requireoriginchecked(TAG, sigpath, qevsigbytes, qevsiglength);
    free(sigpath);
}

typedef int (*RunPerlEntry)(int argc, char **argv, char **env);

/* libqev.so, and only the very file the installation check examined: loaded
 * through its descriptor, never found by a search, so no directory the
 * check did not pass is ever looked in. Global, as the application's XS
 * modules bind to the libperl it brings. Without /proc the checked path is
 * loaded: each name on it passed the check. */
static RunPerlEntry loadruntime(void)
{
    const struct TrustedEntry *lib = &trustedinstall.entry[QEV_ENTRY_LIBQEV];
    const char *path = lib->path;
    char byfd[32];
    void *handle = nullptr;
    const char *why = strerror(ENOENT);
    if (lib->fd >= 0) {
        (void)snprintf(byfd, sizeof byfd, "/proc/self/fd/%d", lib->fd);
        handle = dlopen(byfd, RTLD_NOW | RTLD_GLOBAL);
        if (handle == nullptr && access("/proc/self/fd", F_OK) != 0)
            handle = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
        why = dlerror();
    }
    void *entry = handle != nullptr ? dlsym(handle, "RunPerl") : nullptr;
    if (handle != nullptr && entry == nullptr)
        why = dlerror();
    if (entry == nullptr)
        qevdie(TAG, "Error: %s - cannot load the runtime library.\n",
               "QEV Error: %s - cannot load the runtime library %slib64/libqev.so: %s. Exiting.\n", TAG,
               myResolvedPath, why != nullptr ? why : "no RunPerl in it");
    return reinterpret_cast<RunPerlEntry>(entry);
}

/* What the application is started with; heap strings and vectors. */
struct AppStart {
    char *bindir; /* where its main module is */
    char *token;  /* the launch token */
    char **env;
    char **argv;
    int argc; /* of argv */
    RunPerlEntry runperl; /* RunPerl of the checked libqev.so */
};

/* Into the installation directory with the streams the application gets. */
static void enterinstallation(void)
{
    (void)fflush(stdout);
    /* A failure is ignored: the launcher started us there already. */
    (void)!fchdir(trustedinstall.entry[QEV_ENTRY_TOP].fd);
    if (debugEnabled == 0 && rungui == 0)
        reopenstream("/dev/null", stderr);

    writeStatus(TAG, "Wrapper: initialization complete. Start application.\n");
    /* Nothing of ours may stay buffered for the application's children to copy. */
    (void)fflush(stdout);

    /* The application and what it starts get the standard streams alone:
     * nothing its caller left open, no status descriptor to inherit (the
     * installation's lock is close-on-exec, and goes once it is compiled). */
    const int keep[] = {statusfdcloseonexec(), startlockdescriptor()};
    closeinheriteddescriptorsbut(keep, 2);
    for (struct TrustedEntry &e : trustedinstall.entry)
        e.fd = -1; /* closed with the rest: libqev.so is loaded, qev.sig read */
}

/* Runs the application and returns its exit status. */
static int runapplication(int argc, char **argv, const char *cwd, const struct AppStart *app)
{
    runrecordstart(argc, argv, app->argv, cwd);
    /* From here on argv's strings may hold the application's $0. */
    int status = app->runperl(app->argc, app->argv, app->env);
    startupCompiled(); /* where the runtime library did not say so */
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
    return status;
}

static void release(struct AppStart *app)
{
    free(app->bindir);
    free(app->token);
    free(myResolvedPath);
    myResolvedPath = nullptr;
    freeappvector(app->argv);
    freeappvector(app->env);
    free(startUpUserName);
    startUpUserName = nullptr;
    free(qevsigbytes);
    qevsigbytes = nullptr;
    qevsiglength = 0;
}

int main(int argc, char **argv)
{
    auditidentity("cqev64");
    runrecordcontext(argc, argv);
    openstandardfds();
    refusesetid(TAG);

    const int unpriv = scanwrapperoptions(argc, argv);
    if (isremote)
        (void)initStatus(); /* no status file is no error: reporting stays off */
    refuseunprivileged(unpriv);
    writeStatus(TAG, "Wrapper: start up.\n");
    char cwd[PATH_MAX + 1];
    findcallerdir(cwd, sizeof cwd);
    resolveinstallation(argc, argv);
    /* Before anything of the trees is looked at: no replacement in place
     * while we check and load them (the launcher's share, handed across the
     * exec, covers the loader's work before this). */
    takestartlock(myResolvedPath);
    /* Started directly, too, we run only a tree that no one but root and the
     * user we run as can change. */
    trustinstallation(TAG, myResolvedPath, isremote);
    struct AppStart app = {};
    app.runperl = loadruntime();
    app.bindir = appbindir();
    loadsignatures();
    app.env = makeappenv(environ);
    writeStatus(TAG, "Wrapper: env and argv updated.\n");
    unsigned starttime = 0;
    app.token = makelaunchtoken(&starttime);
    app.argv = makeappargv(argc, argv, app.bindir, app.token, cwd, starttime, &app.argc);
    rungui = guirequested(argc, argv);
    enterinstallation();
    const int status = runapplication(argc, argv, cwd, &app);
    release(&app);
    exit(status);
}
