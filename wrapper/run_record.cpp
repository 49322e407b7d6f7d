#include "wrapper/run_record.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "common/audit.h"
#include "common/globals.h"
#include "wrapper/wrapper_globals.h"

#define QEV_RECORD_MAX 8192
#define QEV_NO_LOGINUID "4294967295" /* the kernel's "not set" */
#define QEV_CWD_OPTION "--localCmdDir="

/* Set by runrecordstart; read by the signal handler. */
static volatile sig_atomic_t running;
static pid_t runpid;
static struct timespec runstart;

/* The signals that end a process by default and that the application may
 * meet; one ignored or handled already (a sanitizer's) is left as it is.
 * Not SIGFPE: Perl ignores it from its start, as perl does. */
static const int endsignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGABRT, SIGBUS,    SIGSEGV, SIGPIPE,
                                 SIGALRM, SIGTERM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGSYS};
/* Those that got our handler. */
static sigset_t watched;

static const char *signalname(int sig)
{
    switch (sig) {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGSEGV: return "SIGSEGV";
    case SIGPIPE: return "SIGPIPE";
    case SIGALRM: return "SIGALRM";
    case SIGTERM: return "SIGTERM";
    case SIGUSR1: return "SIGUSR1";
    case SIGUSR2: return "SIGUSR2";
    case SIGXCPU: return "SIGXCPU";
    case SIGXFSZ: return "SIGXFSZ";
    case SIGVTALRM: return "SIGVTALRM";
    case SIGSYS: return "SIGSYS";
    default: return "unknown";
    }
}

/* " elapsed=S.mmms" since the start; safe in a signal handler. */
static size_t appendelapsed(char *buf, size_t size, size_t at)
{
    struct timespec now = {0, 0};
    (void)clock_gettime(CLOCK_MONOTONIC, &now); /* cannot fail for this clock */
    long long ms = (now.tv_sec - runstart.tv_sec) * 1000LL + (now.tv_nsec - runstart.tv_nsec) / 1000000;
    if (ms < 0)
        ms = 0;
    at = auditappend(buf, size, at, " elapsed=", QEV_AUDIT_RAW);
    at = auditappendnum(buf, size, at, static_cast<unsigned long long>(ms / 1000));
    char frac[5] = {'.', static_cast<char>('0' + ms % 1000 / 100), static_cast<char>('0' + ms % 100 / 10),
                    static_cast<char>('0' + ms % 10), '\0'};
    at = auditappend(buf, size, at, frac, QEV_AUDIT_RAW);
    return auditappend(buf, size, at, "s", QEV_AUDIT_RAW);
}

static void endbysignal(int sig)
{
    /* A process the application forked inherits this handler: it is not the run. */
    if (running && getpid() == runpid) {
        running = 0;
        char text[128];
        size_t at = auditappend(text, sizeof text, 0, "end: signal=", QEV_AUDIT_RAW);
        at = auditappend(text, sizeof text, at, signalname(sig), QEV_AUDIT_RAW);
        (void)appendelapsed(text, sizeof text, at);
        auditrecord(QEV_AUDIT_NOTICE, text);
    }
    /* The disposition is the default again (SA_RESETHAND) and the signal
     * not blocked (SA_NODEFER): it ends the process as it would have. */
    (void)raise(sig);
}

static void endhandler(struct sigaction *sa)
{
    memset(sa, 0, sizeof *sa);
    sa->sa_handler = endbysignal;
    sa->sa_flags = SA_RESETHAND | SA_NODEFER | SA_RESTART;
    (void)sigemptyset(&sa->sa_mask);
}

/* One call a signal sets our handler and returns the one before; where that
 * was not the default it goes back. The signals wait meanwhile, so that one
 * ignored (a nohup's SIGHUP) never meets our handler. */
static void watchendsignals(void)
{
    sigset_t all, before;
    (void)sigemptyset(&all);
    for (int sig : endsignals)
        (void)sigaddset(&all, sig);
    /* Without the mask only the race above stays open. */
    const bool masked = sigprocmask(SIG_BLOCK, &all, &before) == 0;
    (void)sigemptyset(&watched);
    struct sigaction sa;
    endhandler(&sa);
    for (int sig : endsignals) {
        struct sigaction old;
        if (sigaction(sig, &sa, &old) != 0)
            continue; /* only this signal's end goes unrecorded */
        if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL)
            (void)sigaction(sig, &old, nullptr); /* it was there a moment ago */
        else
            (void)sigaddset(&watched, sig);
    }
    if (masked)
        (void)sigprocmask(SIG_SETMASK, &before, nullptr); /* cannot fail with a valid set */
}

int resetSignalDisposition(int sig)
{
    struct sigaction sa;
    if (sig > 0 && sigismember(&watched, sig) == 1) {
        endhandler(&sa);
    } else {
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = SIG_DFL;
        (void)sigemptyset(&sa.sa_mask);
    }
    return sigaction(sig, &sa, nullptr);
}

/* The login uid the kernel keeps for the session, or null when none is set. */
static const char *loginuid(char *buf, size_t size)
{
    int fd = open("/proc/self/loginuid", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    ssize_t got = read(fd, buf, size - 1);
    (void)close(fd); /* read-only */
    if (got <= 0)
        return nullptr;
    buf[got] = '\0';
    buf[strcspn(buf, "\n")] = '\0';
    if (buf[0] == '\0' || strcmp(buf, QEV_NO_LOGINUID) == 0 || strspn(buf, "0123456789") != strlen(buf))
        return nullptr;
    return buf;
}

/* The local account's name for uid, or "": /etc/passwd only, never the
 * name service, which would load its modules (and their descriptors) into
 * the process the application runs in, and crashes there when memory runs
 * out. */
static void accountname(uid_t uid, char *name, size_t size)
{
    name[0] = '\0';
    FILE *f = fopen("/etc/passwd", "re");
    if (f == nullptr)
        return;
    struct passwd pw = {};
    struct passwd *found = nullptr;
    char buf[1024];
    while (fgetpwent_r(f, &pw, buf, sizeof buf, &found) == 0 && found != nullptr) {
        if (pw.pw_uid == uid) {
            (void)snprintf(name, size, "%s", pw.pw_name);
            break;
        }
    }
    (void)fclose(f); /* read-only */
}

static size_t appendfield(char *buf, size_t at, const char *name, const char *value, int how)
{
    at = auditappend(buf, QEV_RECORD_MAX, at, name, QEV_AUDIT_RAW);
    return auditappend(buf, QEV_RECORD_MAX, at, value, how);
}

void runrecordstart(int argc, char **argv, char *const *appargv, const char *cwd)
{
    /* The launcher hands on its path twice, then its working directory and
     * start time; everything after is the user's. Started directly, every
     * argument is. */
    int launched = argc >= 4 && strcmp(argv[0], argv[1]) == 0 &&
                   strncmp(argv[2], QEV_CWD_OPTION, strlen(QEV_CWD_OPTION)) == 0 &&
                   strncmp(argv[3], "--starttime=", 12) == 0;
    const char *callercwd = launched ? argv[2] + strlen(QEV_CWD_OPTION) : cwd;
    int firstuser = launched ? 4 : 1;

    char *text = static_cast<char *>(malloc(QEV_RECORD_MAX));
    if (text != nullptr) {
        uid_t uid = getuid();
        char name[256];
        accountname(uid, name, sizeof name);
        char uidtext[24];
        (void)snprintf(uidtext, sizeof uidtext, "%u", static_cast<unsigned>(uid));
        size_t at = appendfield(text, 0, "start: dir=", myResolvedPath != nullptr ? myResolvedPath : "",
                                QEV_AUDIT_QUOTED);
        at = appendfield(text, at, " mode=", rungui ? "gui" : isremote ? "remote" : "command-line", QEV_AUDIT_RAW);
        at = appendfield(text, at, " user=", name, QEV_AUDIT_QUOTED);
        at = appendfield(text, at, " uid=", uidtext, QEV_AUDIT_RAW);
        const char *sudouser = getenv("SUDO_USER");
        if (sudouser != nullptr)
            at = appendfield(text, at, " sudo_user=", sudouser, QEV_AUDIT_QUOTED);
        const char *sudouid = getenv("SUDO_UID");
        if (sudouid != nullptr)
            at = appendfield(text, at, " sudo_uid=", sudouid, QEV_AUDIT_QUOTED);
        char lbuf[16];
        const char *luid = loginuid(lbuf, sizeof lbuf);
        if (luid != nullptr)
            at = appendfield(text, at, " loginuid=", luid, QEV_AUDIT_RAW);
        at = appendfield(text, at, " cwd=", callercwd, QEV_AUDIT_QUOTED);
        at = auditappend(text, QEV_RECORD_MAX, at, " args:", QEV_AUDIT_RAW);
        /* The application's vector: its five own entries, then the wrapper's from 1 on. */
        for (int i = firstuser; i < argc && appargv[i + 4] != nullptr; ++i)
            at = appendfield(text, at, " ", appargv[i + 4], QEV_AUDIT_QUOTED);
        auditrecord(QEV_AUDIT_NOTICE, text);
        free(text);
    }

    runpid = getpid();
    (void)clock_gettime(CLOCK_MONOTONIC, &runstart); /* cannot fail for this clock */
    running = 1;
    watchendsignals();
}

void runrecordend(int status)
{
    if (!running || getpid() != runpid)
        return;
    running = 0;
    char text[128];
    size_t at = auditappend(text, sizeof text, 0, "end: status=", QEV_AUDIT_RAW);
    at = auditappendnum(text, sizeof text, at, static_cast<unsigned long long>(status < 0 ? 255 : status));
    (void)appendelapsed(text, sizeof text, at);
    auditrecord(QEV_AUDIT_NOTICE, text);
}
