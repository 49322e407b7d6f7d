/* The Perl runtime library libqev.so: runs the application's main module in
 * the system's Perl, embedded in the calling process, and offers the
 * wrapper's maintenance operations to it as the package QEV::Runtime. */
#include "libqev/runperl.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

#define PERL_NO_GET_CONTEXT
#include <EXTERN.h>
#include <perl.h>
#include <XSUB.h>

#include "perl_inc.h"

EXTERN_C void boot_DynaLoader(pTHX_ CV *cv);

#ifndef QEV_SYSTEM_PERL
#error "QEV_SYSTEM_PERL must name the system's perl"
#endif

typedef int (*DirOperation)(const char *dir);
typedef int (*Probe)(void);

/* The process's original argument strings, the text ps and /proc/PID/cmdline
 * show, when the application's $0 may be written there, and the environment
 * strings after them when those can be given up too (see titleArea()). */
static char *titleArgv[2];
static U32 titleLength;
/* The caller's environment as it was, copied out of that space: environ
 * once RunPerl returns. Never freed, as environ may point to it until exit. */
static char **keptEnviron;

static const char *const systemInc[] = {QEV_SYSTEM_PERL_INC nullptr};
static const char *const libperlInc[] = {QEV_LIBPERL_INC nullptr};

/* The operations live in the wrapper's executable; any other program that
 * loads this library has none, and the application gets a Perl error. */
static void *wrapperOperation(pTHX_ const char *name)
{
    void *op = dlsym(RTLD_DEFAULT, name);
    if (op == nullptr)
        croak("QEV::Runtime::%s: the wrapper's %s is not available in this program", name, name);
    return op;
}

static const char *directoryArgument(pTHX_ SV *sv, const char *name)
{
    STRLEN len = 0;
    const char *dir = SvPV(sv, len);
    if (memchr(dir, '\0', len) != nullptr)
        croak("QEV::Runtime::%s: the directory path contains a NUL byte", name);
    return dir;
}

/* The wrapper's operations print through C stdio and may end the process:
 * what the application has written must be out first, and theirs before the
 * application writes again. */
static void flushPerlStreams(pTHX)
{
    (void)PerlIO_flush(nullptr); /* a failed flush is the application's to see */
}

static void flushCStreams()
{
    (void)fflush(stdout); /* nothing useful to do on failure */
    (void)fflush(stderr);
}

/* The body of the XS functions that take one directory: the whole Perl
 * call, from its arguments to its return value. */
static void callDirOperation(pTHX_ CV *cv, const char *name)
{
    dXSARGS;
    if (items != 1)
        croak_xs_usage(cv, "dir");
    const char *dir = directoryArgument(aTHX_ ST(0), name);
    DirOperation op = reinterpret_cast<DirOperation>(wrapperOperation(aTHX_ name));
    flushPerlStreams(aTHX);
    int result = op(dir);
    flushCStreams();
    XSRETURN_IV(result);
}

static void xsRemovePlaintextPerl(pTHX_ CV *cv)
{
    callDirOperation(aTHX_ cv, "removePlaintextPerl");
}

static void xsCheckIfFipsMode(pTHX_ CV *cv)
{
    callDirOperation(aTHX_ cv, "checkIfFipsMode");
}

static void xsCheckXserver(pTHX_ CV *cv)
{
    dXSARGS;
    if (items != 0)
        croak_xs_usage(cv, "");
    Probe op = reinterpret_cast<Probe>(wrapperOperation(aTHX_ "checkXserver"));
    flushPerlStreams(aTHX);
    int result = op();
    flushCStreams();
    XSRETURN_IV(result);
}

static bool isString(pTHX_ AV *av, SSize_t at, const char *text)
{
    SV **sv = av_fetch(av, at, 0);
    if (sv == nullptr || !SvPOK(*sv))
        return false;
    STRLEN len = 0;
    const char *s = SvPV_nomg(*sv, len);
    return len == strlen(text) && memcmp(s, text, len) == 0;
}

/* Whether the count entries of av end with the list's. */
static bool endsWith(pTHX_ AV *av, SSize_t count, const char *const *list, SSize_t n)
{
    if (count < n)
        return false;
    for (SSize_t i = 0; i < n; i++)
        if (!isString(aTHX_ av, count - n + i, list[i]))
            return false;
    return true;
}

/* Perl has filled @INC by now: the module's directory, PERL5LIB's, then the
 * directories libperl was built with, and "." when PERL_USE_UNSAFE_INC asks
 * for it. libperl's own go, and the system perl's take their place, so that
 * modules load from the same files as under perl; "." never stays, whatever
 * the environment says. A libperl whose list is not the one this library was
 * built against keeps its own. */
static void useSystemPerlsInc(pTHX)
{
    AV *inc = GvAVn(PL_incgv);
    const SSize_t count = av_len(inc) + 1;
    SSize_t own = 0;
    while (libperlInc[own] != nullptr)
        own++;
    const bool dotLast = count > 0 && isString(aTHX_ inc, count - 1, ".");
    SSize_t keep = count;
    bool ours = true;
    if (dotLast && endsWith(aTHX_ inc, count - 1, libperlInc, own))
        keep = count - 1 - own;
    else if (endsWith(aTHX_ inc, count, libperlInc, own))
        keep = count - own;
    else {
        ours = false;
        if (dotLast)
            keep = count - 1;
    }
    av_fill(inc, keep - 1);
    if (ours)
        for (const char *const *dir = systemInc; *dir != nullptr; dir++)
            av_push(inc, newSVpv(*dir, 0));
}

static void xs_init(pTHX)
{
    static const char file[] = "libqev.so"; /* where the XSUBs live, as %INC says */
    /* DynaLoader loads every other XS module (POSIX, List::Util, ...). */
    newXS("DynaLoader::boot_DynaLoader", boot_DynaLoader, file);
    newXS("QEV::Runtime::removePlaintextPerl", xsRemovePlaintextPerl, file);
    newXS("QEV::Runtime::checkIfFipsMode", xsCheckIfFipsMode, file);
    newXS("QEV::Runtime::checkXserver", xsCheckXserver, file);
    /* Built in, so "use QEV::Runtime;" must not look for a file. */
    HV *inc = GvHVn(gv_fetchpvs("INC", GV_ADD | GV_NOTQUAL, SVt_PVHV));
    (void)hv_stores(inc, "QEV/Runtime.pm", newSVpvs("libqev.so"));
    /* Perl has just set $^X to this executable, the wrapper: a Perl started
     * through $^X (prove, MakeMaker, system $^X, ...) would start the whole
     * application again. Nothing of the application has been compiled yet,
     * so its first BEGIN block already sees the system's perl. */
    sv_setpvs(get_sv("\030", GV_ADD), QEV_SYSTEM_PERL);
    useSystemPerlsInc(aTHX);
    /* Perl writes $0 into the strings it was given, our private copy, which
     * nobody sees; as under perl it goes where the process's command line
     * is read from. Perl has measured its own strings by now. */
    if (titleLength > 1) {
        PL_origargv = titleArgv;
        PL_origargc = 1;
        PL_origalen = titleLength;
    }
}

/* Strings copied into one block of our own: Perl may write into its
 * argument strings (assigning $0 does) and must never touch the caller's. */
struct StringBlock {
    std::vector<char> bytes;
    std::vector<char *> ptrs; /* ends with a null pointer */
};

static void fillBlock(StringBlock &block, const std::vector<const char *> &strings)
{
    size_t total = 0;
    for (const char *s : strings)
        total += strlen(s) + 1;
    block.bytes.assign(total, '\0');
    block.ptrs.clear();
    size_t at = 0;
    for (const char *s : strings) {
        size_t len = strlen(s);
        memcpy(block.bytes.data() + at, s, len);
        block.ptrs.push_back(block.bytes.data() + at);
        at += len + 1;
    }
    block.ptrs.push_back(nullptr);
}

static bool overlaps(const char *s, const char *start, size_t len)
{
    return s <= start + len && start <= s + strlen(s);
}

static bool anyOverlaps(char **argv, char **env, const char *start, size_t len)
{
    for (char **v : {argv, env})
        for (char **e = v; e != nullptr && *e != nullptr; e++)
            if (overlaps(*e, start, len))
                return true;
    return false;
}

/* environ's strings in one block of their own, outside the space $0 may
 * take; null when there is no memory for it. */
static char **copyOfEnviron()
{
    size_t count = 0, bytes = 0;
    for (char **e = environ; e != nullptr && *e != nullptr; e++, count++)
        bytes += strlen(*e) + 1;
    char **copy = static_cast<char **>(malloc((count + 1) * sizeof *copy + bytes));
    if (copy == nullptr)
        return nullptr;
    char *at = reinterpret_cast<char *>(copy + count + 1);
    for (size_t i = 0; i < count; i++) {
        size_t len = strlen(environ[i]) + 1;
        memcpy(at, environ[i], len);
        copy[i] = at;
        at += len;
    }
    copy[count] = nullptr;
    return copy;
}

/* Finds the space that $0 may take as under perl: the process's original
 * argument strings and, right after them, its environment strings (fields
 * 48 to 51 of /proc/self/stat). ps and /proc/PID/cmdline read a title from
 * there up to its NUL once the last argument byte is no longer NUL, which
 * takes the environment's space as well for all but the longest titles.
 * The caller's main() is done with its argument strings by now. The
 * environment strings are still what environ points to: they are given up
 * only when environ can go to a copy; the vectors given to us are never
 * written, so when a string of theirs lies in either part, that part (and
 * what follows it) stays out, and with the first, $0 stays private. */
static void titleArea(char **argv, char **env)
{
    titleLength = 0;
    FILE *f = fopen("/proc/self/stat", "re");
    if (f == nullptr)
        return; /* $0 then stays private, nothing worse */
    char stat[2048];
    size_t got = fread(stat, 1, sizeof stat - 1, f);
    (void)fclose(f); /* read-only */
    stat[got] = '\0';
    const char *at = strrchr(stat, ')'); /* the name may hold blanks and parentheses */
    unsigned long long field[4] = {0, 0, 0, 0}; /* arg_start arg_end env_start env_end */
    for (int n = 3; at != nullptr && n <= 48; n++) {
        at = strchr(at + 1, ' ');
        if (at != nullptr && n == 48 &&
            sscanf(at + 1, "%llu %llu %llu %llu", &field[0], &field[1], &field[2], &field[3]) < 2)
            return;
    }
    const unsigned long long argStart = field[0], argEnd = field[1], envStart = field[2], envEnd = field[3];
    if (argStart == 0 || argEnd <= argStart || argEnd - argStart > 0x7fffffffULL)
        return;
    char *area = reinterpret_cast<char *>(static_cast<uintptr_t>(argStart));
    size_t len = static_cast<size_t>(argEnd - argStart);
    if (anyOverlaps(argv, env, area, len))
        return;
    if (envStart == argEnd && envEnd > envStart && envEnd - argStart <= 0x7fffffffULL) {
        char *envArea = area + len;
        size_t envLen = static_cast<size_t>(envEnd - envStart);
        if (!anyOverlaps(argv, env, envArea, envLen)) {
            keptEnviron = copyOfEnviron();
            if (keptEnviron != nullptr)
                len += envLen;
        }
    }
    titleArgv[0] = area;
    titleArgv[1] = nullptr;
    titleLength = static_cast<U32>(len);
}

/* The directory of the main module, which holds the application's modules
 * and comes first on @INC. */
static std::string moduleDirectory(const char *script)
{
    const char *slash = strrchr(script, '/');
    if (slash == nullptr)
        return ".";
    if (slash == script)
        return "/";
    return std::string(script, static_cast<size_t>(slash - script));
}

/* Verifies the application's modules before Perl reads a byte of them, with
 * the wrapper's own start-up sweep: a file not in the signature table ends
 * the process there, with the sweep's message and status 1. The sweep is
 * looked up as QEV::Runtime looks up the wrapper's operations; a program
 * without it has no signature table either, and would run the modules
 * unverified: 0 then, and nothing of them runs. */
static int sweepBeforeCompiling(const std::string &moduleDir)
{
    DirOperation sweep = reinterpret_cast<DirOperation>(dlsym(RTLD_DEFAULT, "sweepStartupModules"));
    if (sweep == nullptr) {
        (void)fprintf(stderr, "QEV Error: libqev - cannot verify the application's modules: the wrapper's "
                              "sweepStartupModules is not in this program. Not starting.\n");
        return 0;
    }
    /* The walk enters no linked directory, not even its root: a bin/ that is
     * a link (a directory of links into an installation) is swept where it
     * leads, which is where Perl will read from. */
    std::string root = moduleDir;
    struct stat st;
    char real[PATH_MAX];
    if (lstat(moduleDir.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && realpath(moduleDir.c_str(), real) != nullptr)
        root = real;
    flushCStreams();
    (void)sweep(root.c_str()); /* returns only when every file passed */
    flushCStreams();
    return 1;
}

/* The signals Perl's own handler catches go back, before global destruction,
 * to what they were without Perl, as perl's main() puts them back to the
 * default: a signal that arrives while objects are destroyed ends the
 * process as it would with no handler set. The program that calls us may
 * have had a handler of its own there (the wrapper's, which records the
 * run's end); it puts that back itself. Perl's handler gets onto a signal
 * only through %SIG (POSIX::sigaction too), which names the signal in
 * PL_psig_name for the handler first: only those are asked about, not
 * every signal, as perl's main() does at each exit. */
static void putBackPerlsSignals(pTHX)
{
    if (PL_psig_name == nullptr)
        return;
    typedef int (*SignalReset)(int sig);
    SignalReset reset = nullptr;
    bool looked = false;
    for (int i = 1; PL_sig_name[i] != nullptr; i++) {
        const int sig = PL_sig_num[i];
        if (sig <= 0 || sig >= SIG_SIZE || PL_psig_name[sig] == nullptr || rsignal_state(sig) != PL_csighandlerp)
            continue;
        if (!looked) {
            reset = reinterpret_cast<SignalReset>(dlsym(RTLD_DEFAULT, "resetSignalDisposition"));
            looked = true;
        }
        if (reset != nullptr)
            (void)reset(sig); /* as below */
        else
            (void)rsignal(sig, SIG_DFL); /* fails only for a signal no handler can be set for */
    }
}

/* The application is compiled: what it loads at start is loaded. The
 * wrapper then lets cqev-remote replace the trees again (its installation
 * lock); a program without that operation holds no such lock. */
static void noticeCompiled(void)
{
    typedef void (*Notice)(void);
    Notice notice = reinterpret_cast<Notice>(dlsym(RTLD_DEFAULT, "startupCompiled"));
    if (notice != nullptr)
        notice();
}

/* What perl itself would exit with: the status's low byte (exit 256 is 0,
 * exit -1 is 255). */
static int processStatus(int perlStatus)
{
    return static_cast<int>(static_cast<unsigned>(perlStatus) & 0xffu);
}

int RunPerl(int argc, char **argv, char **env)
{
    /* A process the application forks returns here as well. */
    const pid_t caller = getpid();

    int given = 0;
    while (argv != nullptr && given < argc && argv[given] != nullptr)
        given++;
    if (given < 2) {
        (void)fprintf(stderr, "QEV Error: libqev - no Perl program to run.\n");
        return 2;
    }

    const std::string moduleDir = moduleDirectory(argv[1]);
    if (!sweepBeforeCompiling(moduleDir))
        return 1;
    titleArea(argv, env);

    /* Perl's own switches end before the module: "-I" for the module's
     * directory, then "--", so no application argument is ever read as one. */
    std::string include = "-I" + moduleDir;
    std::vector<const char *> args = {argv[0], include.c_str(), "--"};
    for (int i = 1; i < given; i++)
        args.push_back(argv[i]);
    StringBlock perlArgs;
    fillBlock(perlArgs, args);

    std::vector<const char *> vars;
    for (char **e = env; e != nullptr && *e != nullptr; e++)
        vars.push_back(*e);
    StringBlock perlEnv;
    fillBlock(perlEnv, vars);

    /* The environment of the whole process while the application runs: what
     * Perl reads at start-up, %ENV and what child processes inherit. Perl
     * changes it through setenv, which never frees our strings. The caller
     * gets its own back, as a copy when $0 may take its strings' space. */
    char **callerEnviron = keptEnviron != nullptr ? keptEnviron : environ;
    environ = perlEnv.ptrs.data();

    int perlArgc = static_cast<int>(perlArgs.ptrs.size() - 1);
    char **perlArgv = perlArgs.ptrs.data();
    char **perlEnviron = environ;
    PERL_SYS_INIT3(&perlArgc, &perlArgv, &perlEnviron);
    /* As perl's main(): a threaded Perl's own locks are taken around a fork,
     * so that a child never inherits one held by another thread. */
    PTHREAD_ATFORK(Perl_atfork_lock, Perl_atfork_unlock, Perl_atfork_unlock);

    int status = 1;
    PerlInterpreter *my_perl = perl_alloc();
    if (my_perl != nullptr) {
        perl_construct(my_perl);
        /* perl_construct asks a threaded Perl for a full teardown, which
         * frees every value one by one at each exit of the application and
         * of every process it forks; perl's main() sets the level back to 0.
         * perl_destruct itself raises it when PERL_DESTRUCT_LEVEL in the
         * environment asks, and modules (threads) may raise it.
         * Under AddressSanitizer the full teardown stays: its leak check at
         * exit would report every value Perl leaves to the exit, and a leak
         * of ours would be lost among them. */
#if !defined(__SANITIZE_ADDRESS__)
        PL_perl_destruct_level = 0;
#endif
        PL_exit_flags |= PERL_EXIT_DESTRUCT_END;
        /* A null environment makes Perl take environ as it is. */
        const int parsed = perl_parse(my_perl, xs_init, perlArgc, perlArgv, nullptr);
        noticeCompiled();
        if (parsed == 0)
            (void)perl_run(my_perl); /* the status comes after the END blocks */
        putBackPerlsSignals(aTHX);
        status = perl_destruct(my_perl);
        perl_free(my_perl);
    } else {
        (void)fprintf(stderr, "QEV Error: libqev - cannot allocate the Perl interpreter.\n");
    }
    PERL_SYS_TERM();

    status = processStatus(status);
    if (getpid() != caller) {
        /* A child of the application: it ends here, as it would under perl,
         * and nothing of the caller's runs in it. Perl flushed its handles
         * in perl_destruct; C's are left. */
        flushCStreams();
        _exit(status);
    }
    environ = callerEnviron;
    return status;
}
