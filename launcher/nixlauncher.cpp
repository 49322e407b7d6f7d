/* cqev, qev and cqev-remote: find the installation from the path we were
 * started under, check it, and hand over to its wrapper lib64/cqev64.
 * Built twice: with QEV_UNPACK_ARCHIVES (cqev-remote) the installation's
 * archives are unpacked once qev.sig is loaded; without it (cqev) no other
 * program is ever run. */
#include <errno.h>
#include <fcntl.h>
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
#include "common/install_lock.h"
#include "common/launch_note.h"
#include "common/sigtable.h"
#include "common/status.h"
#include "launcher/status_open.h"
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
#define QEV_LAUNCHER_MODE "remote"
#else
#define QEV_LAUNCHER_NAME "cqev"
#define QEV_LAUNCHER_MODE "command-line"
#endif

/* Each mode's program name and mode word in the audit records, by mode:
 * the mode's, as it was started, never a name of the caller's choosing;
 * without a mode, the built program's. */
static const struct {
    const char *name;
    const char *mode;
} recordwords[] = {
    {QEV_LAUNCHER_NAME, QEV_LAUNCHER_MODE}, /* QEV_MODE_NONE */
    {"cqev", "command-line"},               /* QEV_MODE_CMDLINE */
    {"qev", "gui"},                         /* QEV_MODE_GUI */
    {"cqev-remote", "remote"},              /* QEV_MODE_REMOTE */
};

static const char *recordname(int mode)
{
    return recordwords[mode].name;
}

/* The mode the chain runs in, for the audit records: graphical for "qev"
 * or "--gui", as the launcher hands over; the built program's without a
 * mode. */
static const char *recordmode(int argc, char **argv, int mode)
{
    for (int i = 0; i < argc; ++i)
        if (strcmp(argv[i], "--gui") == 0)
            return "gui";
    return recordwords[mode].mode;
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
    if (startuid == 0)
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

/* The full path a caller who started us through PATH should use: this
 * program's own directory and the name it was started under (one of ours,
 * else the built one), escaped; null when the kernel does not say where
 * the program is. Static: a refusal needs little stack. */
static char *startpath(const char *invoked)
{
    static char exe[PATH_MAX];
    static char shown[4 * PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return nullptr;
    exe[n] = '\0';
    char *slash = strrchr(exe, '/');
    if (slash == nullptr)
        return nullptr;
    const char *name = QEV_LAUNCHER_NAME;
    if (invoked != nullptr && (strcmp(invoked, "qev") == 0 || strcmp(invoked, "cqev") == 0 ||
                               strcmp(invoked, "cqev-remote") == 0))
        name = invoked;
    const size_t dirlen = static_cast<size_t>(slash + 1 - exe);
    const size_t namelen = strlen(name);
    if (dirlen + namelen >= sizeof exe)
        return nullptr;
    memcpy(exe + dirlen, name, namelen + 1);
    escapeinto(exe, shown); /* 4 * PATH_MAX: every byte of exe escaped at worst, and its end */
    return shown;
}

/* Ends the process when the name we were started under has no mode (an
 * empty vector has no invocation path). */
static void requiremode(int argc, char **argv, int mode)
{
    if (mode != QEV_MODE_NONE)
        return;
    char *path = startpath(argc > 0 ? argv[0] : nullptr);
    if (path == nullptr)
        qevdie("launcher", nullptr,
               "QEV Error: Launcher - cannot determine current path to qev; start it by its full path. "
               "Exiting.\n");
    qevdie("launcher", nullptr,
           "QEV Error: Launcher - cannot determine current path to qev; start it by its full path: %s. "
           "Exiting.\n",
           path);
}

/* The first of remote mode's two status-file opens. Nothing of the
 * installation is known or trusted yet, so this one can only be
 * /opt/qev-remote's file, and only where that directory exists: the early
 * steps' lines and refusals land there. Whether it opens decides whether
 * any status line of this run is written at all. */
static void openearlystatus(void)
{
    (void)initStatus(); /* the stream, not the result, tells */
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
        launcherdie(nullptr, nullptr, "Error: launcher - Spaces in path are not supported.\n",
                    "\n QEV Error: launcher - path = %s\n"
                    "  Spaces in path to QEV application are not supported on this platform.\n"
                    "  Please move installation to path without embedded spaces. Exiting.\n\n",
                    myResolvedPath);
    debugpath("Path to qev - ", myResolvedPath);
    const char *binParts[] = {myResolvedPath, "lib", "64", nullptr};
    stringCat("launcher", &binPath, binParts, QEV_STRING_LIMIT);
}

/* qev.sig into the signature table, its trust checked first; cqev-remote
 * also checks the packager's signature over the table's bytes. */
static void loadsignatures(void)
{
    writeStatus("launcher", "launcher: verify file signatures.\n");
    char *sigPath = sigfilepath("launcher");
    /* The very qev.sig the installation check examined. */
    (void)initsigtablechecked("launcher", sigPath); /* returns only when loaded */
#ifdef QEV_UNPACK_ARCHIVES
    /* The packager's signature over the table's bytes before any archive is
     * opened. */
    requireoriginchecked("launcher", sigPath, qevsigbytes, qevsiglength);
#endif
    free(sigPath);
}

#ifdef QEV_UNPACK_ARCHIVES
/* The archives, checked against the table just loaded, unpacked into new
 * trees: what runs and is read from them is checked as they now are. */
static void unpackinstallation(void)
{
    unpackarchives(myResolvedPath);
    trustentryagain("launcher", QEV_ENTRY_LIB64);
    trustentryagain("launcher", QEV_ENTRY_BIN);
}
#endif

static void buildlists(int argc, char **argv, int mode, int gui, const char *localCmdDir, int starttime,
                       char ***myenv, char ***myargv)
{
    *myenv = buildenvlist(environ, gui);
    if (*myenv == nullptr)
        launcherdie(nullptr, nullptr, nullptr, "QEV Error: launcher failed to allocate memory for myenv[]. Exiting.\n");
    *myargv = buildarglist(argc, argv, binPath, localCmdDir, starttime);
    if (*myargv == nullptr)
        launcherdie(*myenv, nullptr, nullptr, "QEV Error: launcher failed to allocate memory for myargv[]. Exiting.\n");
    /* Without its note the wrapper records itself as started directly. */
    putlaunchnote(*myenv, makelaunchnote(recordname(mode), recordmode(argc, argv, mode),
                                         static_cast<long>(getpid()), localCmdDir));
}

/* cqev's share of the installation's lock, -1 when none is held. */
static int startlock = -1;

/* The wrapper that cannot be started: a refusal like any other, with the
 * error's text, the status line and the record. */
[[noreturn]] static void wrapperfaileddie(char **myenv, char **myargv, const char *path, int err)
{
    launcherdie(myenv, myargv, "Error: launcher - cannot start the wrapper.\n",
                "QEV Error: launcher - cannot start the wrapper %s: %s. Exiting.\n", path, strerror(err));
}

[[noreturn]] static void handoverordie(int gui, char **myenv, char **myargv)
{
    /* What runs is what was checked: the wrapper's path with every link
     * resolved, each name on it trusted, so nothing can be swapped in; the
     * wrapper still sees its installed path as argument 0. A wrapper that
     * was not there when checked is not looked for again. */
    const struct TrustedEntry *wrapper = &trustedinstall.entry[QEV_ENTRY_WRAPPER];
    if (wrapper->fd < 0)
        wrapperfaileddie(myenv, myargv, myargv[0], ENOENT);
    /* A failure is ignored: the wrapper then starts where we were started. */
    (void)!fchdir(trustedinstall.entry[QEV_ENTRY_TOP].fd);
    fflush(stdout);
    writeStatus("launcher", "!launcher: initialization complete -- start Wrapper.\n");
    if (gui) {
        /* A desktop start has no one reading these streams. A stream that
         * cannot be reopened is closed: no wrapper must start with it so. */
        if (freopen("/dev/null", "w", stdout) == nullptr ||
            freopen("/dev/null", "w", stderr) == nullptr)
            launcherdie(myenv, myargv, nullptr, nullptr); /* fail safe */
    }
    fflush(stdout); /* the status echo of -dd above must not die with the image */

    /* The status file stays open across it; the wrapper reopens it by name.
     * So does the lock, until the wrapper holds its own: nothing may replace
     * the trees while the loader reads them. */
    if (startlock >= 0)
        (void)fcntl(startlock, F_SETFD, 0); /* our own open descriptor: cannot fail */
    execve(wrapper->path, myargv, myenv);
    const int err = errno;

    /* No wrapper to run. Without a terminal the streams stay closed: there
     * is nothing more to say on them anyway. */
    if (gui) {
        (void)!freopen("/dev/tty", "w", stderr); /* a failure leaves it closed */
        (void)!freopen("/dev/tty", "w", stdout); /* a failure leaves it closed */
    }
    wrapperfaileddie(myenv, myargv, wrapper->path, err);
}

int main(int argc, char **argv)
{
    size_t dirlen = 0;
    const int mode = selectmode(argc > 0 ? argv[0] : nullptr, &dirlen);
    const int remote = mode == QEV_MODE_REMOTE;
    auditidentity(recordname(mode));
    auditcontext(recordname(mode), recordmode(argc, argv, mode), 0);
    auditcaller(nullptr, argc > 1 ? argv + 1 : nullptr, argc > 1 ? static_cast<size_t>(argc - 1) : 0);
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
    /* Refusals from here on, after the move into the installation too. */
    auditcaller(localCmdDir, argc > 1 ? argv + 1 : nullptr, argc > 1 ? static_cast<size_t>(argc - 1) : 0);
    requiremode(argc, argv, mode);
    if (mode == QEV_MODE_GUI)
        gui = 1;
    if (remote)
        openearlystatus();
    resolveinstallation(argv[0], dirlen);
#ifndef QEV_UNPACK_ARCHIVES
    /* cqev-remote may be replacing the trees in place: wait until they are
     * whole, and keep them so until the wrapper is loaded. cqev-remote
     * itself takes the lock exclusively when it unpacks. */
    startlock = lockinstallationshared("launcher", myResolvedPath);
#endif
    /* Before anything of the installation is read, unpacked or run. */
    trustinstallation("launcher", myResolvedPath, remote);
    /* The second open, now in the installation's own directory (made where
     * missing): only now, as nothing is made inside an installation that is
     * not trusted. */
    if (remote)
        (void)initStatus(); /* on failure later status lines are dropped */
    debugpath("binPath - ", binPath);
    loadsignatures();
#ifdef QEV_UNPACK_ARCHIVES
    unpackinstallation();
#endif
    char **myenv = nullptr;
    char **myargv = nullptr;
    buildlists(argc, argv, mode, gui, localCmdDir, starttime, &myenv, &myargv);
    handoverordie(gui, myenv, myargv);
}
