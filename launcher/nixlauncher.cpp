/* cqev, qev and cqev-remote: find the installation from the path we were
 * started under, check it, and hand over to its wrapper lib64/cqev64.
 * Built twice: with QEV_UNPACK_ARCHIVES (cqev-remote) the installation's
 * archives are unpacked once qev.sig is loaded; without it (cqev) no other
 * program is ever run. */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "common/audit.h"
#include "common/close_descriptors.h"
#include "common/escape_text.h"
#include "common/fatal.h"
#include "common/globals.h"
#include "common/install_dir.h"
#include "common/sigtable.h"
#include "common/status.h"
#include "common/std_descriptors.h"
#include "common/string_assembly.h"
#include "common/trust_check.h"
#include "launcher/cleanup.h"
#include "launcher/handoff_lists.h"
#include "launcher/mode.h"
#ifdef QEV_UNPACK_ARCHIVES
#include "common/sig_origin.h"
#include "launcher/unpack.h"
#endif

extern char **environ;

#ifdef QEV_UNPACK_ARCHIVES
#define QEV_LAUNCHER_NAME "cqev-remote"
#else
#define QEV_LAUNCHER_NAME "cqev"
#endif

/* The program's name in its audit records: the mode's, as it was started,
 * never a name of the caller's choosing; the built one without a mode. */
static const char *recordname(int argc, char **argv)
{
    size_t dirlen = 0;
    const int mode = selectMode(argc > 0 ? argv[0] : nullptr, &dirlen);
    if (mode == QEV_MODE_GUI)
        return "qev";
    if (mode == QEV_MODE_REMOTE)
        return "cqev-remote";
    if (mode == QEV_MODE_CMDLINE)
        return "cqev";
    return QEV_LAUNCHER_NAME;
}

/* A debug line naming a path, escaped as every path on these lines is. */
static void debugpath(const char *what, const char *path)
{
    if (!debugEnabled)
        return;
    printf("!launcher: %s", what);
    writeescaped(stdout, path);
    printf(".\n");
}

/* The launcher's options, wherever they stand; the wrapper sees them all
 * again. Sets debugEnabled and *gui; returns 1 for "--unpriv". */
static int scanlauncheroptions(int argc, char **argv, int *gui)
{
    int unpriv = 0;
    for (int i = 0; i < argc; ++i) {
        if (strcmp(argv[i], "-d") == 0 || strcmp(argv[i], "-ds") == 0)
            debugEnabled = 1;
        else if (strcmp(argv[i], "-dd") == 0)
            debugEnabled = 2;
        else if (strcmp(argv[i], "--unpriv") == 0)
            unpriv = 1;
        else if (strcmp(argv[i], "--gui") == 0)
            *gui = 1;
    }
    return unpriv;
}

static void refuseunprivileged(int unpriv)
{
    if (getuid() == 0)
        return;
    if (!unpriv)
        qevdie("launcher", nullptr, "QEV Error: You must run qev / cqev as root, or via sudo! Exiting.\n");
    printf("QEV Warning: qev is running as non-privileged user -- results may be inaccurate.\n");
}

/* The start time the wrapper is handed, in seconds. */
static int notestarttime(void)
{
    struct timespec now = {};
    (void)clock_gettime(CLOCK_REALTIME, &now); /* cannot fail for this clock */
    const int starttime = static_cast<int>(now.tv_sec & 0x7fffffff);
    if (debugEnabled)
        printf("!launcher startup: %d\n", starttime);
    return starttime;
}

/* Where the caller started us: the application is told, as it runs in the
 * installation directory. */
static void findcallerdir(char *dir, size_t size)
{
    if (getcwd(dir, size) == nullptr)
        qevdie("launcher", nullptr,
               "QEV Error: launcher - unable to determine local current working directory. Exiting.\n");
    debugpath("localCmdDir (path qev invoked from) ", dir);
}

/* The mode of the name we were started under, and in *dirlen the length of
 * its directory. An empty vector has no invocation path: no mode. */
static int findmode(int argc, char **argv, size_t *dirlen)
{
    const int mode = selectMode(argc > 0 ? argv[0] : nullptr, dirlen);
    if (mode == QEV_MODE_NONE)
        qevdie("launcher", nullptr, "QEV Error: Launcher - cannot determine current path to qev. Exiting.\n");
    return mode;
}

/* The first of remote mode's two status-file opens. Nothing of the
 * installation is known or trusted yet, so this one can only be
 * /opt/qev-remote's file, and only where that directory exists: the early
 * steps' lines and refusals land there. Whether it opens decides whether
 * any status line of this run is written at all. */
static void openearlystatus(void)
{
    (void)initStatus(); /* the stream, not the result, tells */
    isremote = 1;
    updatestatus = 1;
    if (statusFile == nullptr) {
        printf("!launcher-remote: unable to initialize status file.\n");
        updatestatus = 0;
    }
}

static const struct InstallDirMessages installdirmessages = {
    "QEV Error: launcher - memory allocation failed for qevExecBasePath. Exiting.\n",
    "QEV Error: Launcher allocating memory. Exiting.\n",
    "QEV Error: realpath failed",
};

/* myResolvedPath and binPath from the directory of argv[0]. */
static void resolveinstallation(const char *invoked, size_t dirlen)
{
    writeStatus("launcher", "launcher: determine base path.\n");
    if (resolveinstalldir("launcher", invoked, dirlen, &installdirmessages))
        launcherfail(nullptr, nullptr, "Error: launcher - Spaces in path are not supported.\n",
                     "\n QEV Error: launcher - path = %s\n"
                     "  Spaces in path to QEV application are not supported on this platform.\n"
                     "  Please move installation to path without embedded spaces. Exiting.\n\n",
                     myResolvedPath);
    debugpath("Path to qev - ", myResolvedPath);
    const char *binParts[] = {myResolvedPath, "lib", "64", nullptr};
    stringCat("launcher", &binPath, binParts, QEV_STRING_LIMIT);
}

/* qev.sig into the signature table; cqev-remote then unpacks its archives,
 * checked against the table. */
static void loadsignatures(void)
{
    writeStatus("launcher", "launcher: verify file signatures.\n");
    char *sigPath = sigfilepath("launcher");
    (void)initsigtablenix("launcher", sigPath); /* returns only when loaded */
#ifdef QEV_UNPACK_ARCHIVES
    /* The packager's signature over the table's bytes before any archive is
     * opened. */
    requireoriginnix("launcher", sigPath, qevsigbytes, qevsiglength);
#endif
    free(sigPath);
#ifdef QEV_UNPACK_ARCHIVES
    unpackArchives(myResolvedPath); /* checks the archives against the table just loaded */
#endif
}

static void buildlists(int argc, char **argv, int gui, const char *localCmdDir, int starttime, char ***myenv,
                       char ***myargv)
{
    *myenv = buildEnvList(environ, gui);
    if (*myenv == nullptr)
        launcherfail(nullptr, nullptr, nullptr, "QEV Error: launcher failed to allocate memory for myenv[]. Exiting.\n");
    *myargv = buildArgList(argc, argv, binPath, localCmdDir, starttime);
    if (*myargv == nullptr)
        launcherfail(*myenv, nullptr, nullptr, "QEV Error: launcher failed to allocate memory for myargv[]. Exiting.\n");
}

[[noreturn]] static void handover(int gui, char **myenv, char **myargv)
{
    if (chdir(myResolvedPath) != 0) {
        /* deliberately ignored: the wrapper then starts where we were started */
    }
    /* What runs is what was checked: the wrapper's path with every link
     * resolved, each name on it trusted, so nothing can be swapped in; the
     * wrapper still sees its installed path as argument 0. */
    char wrapperFile[PATH_MAX];
    trustwrapper("launcher", myargv[0], wrapperFile, sizeof wrapperFile);
    fflush(stdout);
    writeStatus("launcher", "!launcher: initialization complete -- start Wrapper.\n");
    if (gui) {
        /* A desktop start has no one reading these streams. A stream that
         * cannot be reopened is closed: no wrapper must start with it so. */
        if (freopen("/dev/null", "w", stdout) == nullptr ||
            freopen("/dev/null", "w", stderr) == nullptr)
            launcherfail(myenv, myargv, nullptr, nullptr); /* fail safe */
    }
    fflush(stdout); /* the status echo of -dd above must not die with the image */

    /* The status file stays open across it; the wrapper reopens it by name. */
    execve(wrapperFile, myargv, myenv);

    /* No wrapper to run. Without a terminal the streams stay closed: there
     * is nothing more to say on them anyway. */
    if (freopen("/dev/tty", "w", stderr) == nullptr) {
    }
    if (freopen("/dev/tty", "w", stdout) == nullptr) {
    }
    launcherfail(myenv, myargv, nullptr, nullptr); /* fail safe */
}

int main(int argc, char **argv)
{
    auditidentity(recordname(argc, argv));
    openstandardfds();
    refusesetid("launcher");
    /* Nothing a caller left open reaches the unpacking tools or the wrapper. */
    closeinheriteddescriptors(-1);

    int gui = 0;
    const int unpriv = scanlauncheroptions(argc, argv, &gui);
    refuseunprivileged(unpriv);
    const int starttime = notestarttime();
    char localCmdDir[PATH_MAX];
    findcallerdir(localCmdDir, sizeof localCmdDir);
    size_t dirlen = 0;
    const int mode = findmode(argc, argv, &dirlen);
    if (mode == QEV_MODE_GUI)
        gui = 1;
    if (mode == QEV_MODE_REMOTE)
        openearlystatus();
    resolveinstallation(argv[0], dirlen);
    /* Before anything of the installation is read, unpacked or run. */
    trustinstallation("launcher", myResolvedPath);
    /* The second open, now in the installation's own directory (made where
     * missing): only now, as nothing is made inside an installation that is
     * not trusted. */
    if (isremote == 1)
        (void)initStatus(); /* on failure later status lines are dropped */
    debugpath("binPath - ", binPath);
    loadsignatures();
    char **myenv = nullptr;
    char **myargv = nullptr;
    buildlists(argc, argv, gui, localCmdDir, starttime, &myenv, &myargv);
    handover(gui, myenv, myargv);
}
