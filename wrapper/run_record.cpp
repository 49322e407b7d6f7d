#include "wrapper/run_record.h"

#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "common/audit.h"
#include "common/launch_note.h"
#include "wrapper/app_argv.h"


/* Set by runrecordstart; read by the signal handler. */
static volatile sig_atomic_t running;
static pid_t runpid;
static struct timespec runstart;

/* Set by runrecordcontext: started by a launcher, and the caller's real
 * working directory from its note. */
static int launched;
static char callercwd[PATH_MAX];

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

/* "S.mmms" since the start; safe in a signal handler. */
static void elapsedtext(char *buf, size_t size)
{
    struct timespec now = {0, 0};
    (void)clock_gettime(CLOCK_MONOTONIC, &now); /* cannot fail for this clock */
    long long ms = (now.tv_sec - runstart.tv_sec) * 1000LL + (now.tv_nsec - runstart.tv_nsec) / 1000000;
    if (ms < 0)
        ms = 0;
    size_t at = auditappendnum(buf, size, 0, static_cast<unsigned long long>(ms / 1000));
    char frac[6] = {'.', static_cast<char>('0' + ms % 1000 / 100), static_cast<char>('0' + ms % 100 / 10),
                    static_cast<char>('0' + ms % 10), 's', '\0'};
    (void)auditappend(buf, size, at, frac, QEV_AUDIT_RAW);
}

/* The end record: how the run ended (" status=N" or " signal=NAME") and
 * how long it took. Safe in a signal handler. */
static void sendend(const char *how, const char *value)
{
    char elapsed[32];
    elapsedtext(elapsed, sizeof elapsed);
    struct AuditField extra[2];
    memset(extra, 0, sizeof extra);
    extra[0].name = how;
    extra[0].value = value;
    extra[0].len = strlen(value);
    extra[0].how = QEV_AUDIT_RAW;
    extra[1].name = "elapsed";
    extra[1].value = elapsed;
    extra[1].len = strlen(elapsed);
    extra[1].how = QEV_AUDIT_RAW;
    auditsend(QEV_AUDIT_NOTICE, "end", extra, 2, nullptr, 0, value);
}

static void endbysignal(int sig)
{
    /* A process the application forked inherits this handler: it is not the run. */
    if (running && getpid() == runpid) {
        running = 0;
        sendend("signal", signalname(sig));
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

/* The mode of a wrapper started without its launcher, as its options say. */
static const char *directmode(int argc, char **argv)
{
    const char *mode = "command-line";
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        if (strstr(argv[i], "--gui") != nullptr)
            return "gui";
        if (strcmp(argv[i], "-rs") == 0)
            mode = "remote";
    }
    return mode;
}

void runrecordcontext(int argc, char **argv)
{
    /* The launcher hands on its path twice, then its working directory and
     * start time, and its note of who it is; everything after is the
     * user's. Started directly, every argument is. */
    const char *launcher = nullptr;
    const char *mode = nullptr;
    const char *cwd = nullptr;
    long pid = 0;
    launched = argc >= 4 && strcmp(argv[0], argv[1]) == 0 &&
               strncmp(argv[2], QEV_CWD_OPTION, sizeof QEV_CWD_OPTION - 1) == 0 &&
               strncmp(argv[3], QEV_STARTTIME_OPTION, sizeof QEV_STARTTIME_OPTION - 1) == 0 &&
               readlaunchnote(getenv(QEV_LAUNCH_NOTE), &launcher, &mode, &pid, &cwd) &&
               pid == static_cast<long>(getpid()) && strlen(cwd) < sizeof callercwd;
    if (launched) {
        memcpy(callercwd, cwd, strlen(cwd) + 1);
        auditcontext(launcher, mode, pid);
        auditcaller(callercwd, argv + 4, static_cast<size_t>(argc - 4));
    } else {
        auditcontext("none", directmode(argc, argv), 0);
        auditcaller(nullptr, argc > 1 ? argv + 1 : nullptr, argc > 1 ? static_cast<size_t>(argc - 1) : 0);
    }
    /* The application's environment is the caller's, as before. */
    (void)unsetenv(QEV_LAUNCH_NOTE); /* fails only for a malformed name */
}

void runrecordstart(int argc, char **argv, char *const *appargv, const char *cwd)
{
    (void)argv;
    if (!launched)
        auditcaller(cwd, nullptr, 0);
    int firstuser = launched ? 4 : 1;
    struct AuditField extra[1];
    memset(extra, 0, sizeof extra);
    extra[0].name = "cwd";
    extra[0].value = launched ? callercwd : cwd;
    extra[0].len = strlen(extra[0].value);
    extra[0].how = QEV_AUDIT_QUOTED;
    /* The application's vector: its five own entries, then the wrapper's from 1 on. */
    size_t nargs = 0;
    for (int i = firstuser; i < argc && appargv[i + QEV_APP_ARGV_SHIFT] != nullptr; ++i)
        ++nargs;
    auditsend(QEV_AUDIT_NOTICE, "start", extra, 1, appargv + firstuser + QEV_APP_ARGV_SHIFT, nargs, nullptr);

    runpid = getpid();
    (void)clock_gettime(CLOCK_MONOTONIC, &runstart); /* cannot fail for this clock */
    running = 1;
    /* The handlers only send the end record: where no record reaches a
     * log, the signals keep their default, which ends the run alike. */
    if (auditreaches())
        watchendsignals();
}

void runrecordend(int status)
{
    if (!running || getpid() != runpid)
        return;
    running = 0;
    char number[24];
    (void)auditappendnum(number, sizeof number, 0, static_cast<unsigned long long>(status < 0 ? 255 : status));
    sendend("status", number);
}
