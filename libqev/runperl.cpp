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

EXTERN_C void boot_DynaLoader(pTHX_ CV *cv);

#ifndef QEV_SYSTEM_PERL
#error "QEV_SYSTEM_PERL must name the system's perl"
#endif

typedef int (*DirOperation)(const char *dir);
typedef int (*Probe)(void);

/* The process's original argument strings, the text ps and /proc/PID/cmdline
 * show, when the application's $0 may be written there (see titleArea()). */
static char *titleArgv[2];
static U32 titleLength;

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

static void xs_init(pTHX)
{
    static const char file[] = __FILE__;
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

/* Finds the process's original argument strings (fields 48 and 49 of
 * /proc/self/stat) for $0. The caller's main() is done with them by now; the
 * vectors it gave us are never written, so when a string of theirs lies in
 * that range, $0 stays private. */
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
    unsigned long long start = 0, end = 0;
    for (int field = 3; at != nullptr && field <= 49; field++) {
        at = strchr(at + 1, ' ');
        if (at != nullptr && field == 48 && sscanf(at + 1, "%llu %llu", &start, &end) != 2)
            return;
    }
    if (start == 0 || end <= start || end - start > 0x7fffffffULL)
        return;
    char *area = reinterpret_cast<char *>(static_cast<uintptr_t>(start));
    size_t len = static_cast<size_t>(end - start);
    for (char **v : {argv, env})
        for (char **e = v; e != nullptr && *e != nullptr; e++)
            if (overlaps(*e, area, len))
                return;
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
     * changes it through setenv, which never frees our strings. */
    char **callerEnviron = environ;
    environ = perlEnv.ptrs.data();

    int perlArgc = static_cast<int>(perlArgs.ptrs.size() - 1);
    char **perlArgv = perlArgs.ptrs.data();
    char **perlEnviron = environ;
    PERL_SYS_INIT3(&perlArgc, &perlArgv, &perlEnviron);

    int status = 1;
    PerlInterpreter *my_perl = perl_alloc();
    if (my_perl != nullptr) {
        perl_construct(my_perl);
        PL_exit_flags |= PERL_EXIT_DESTRUCT_END;
        /* A null environment makes Perl take environ as it is. */
        if (perl_parse(my_perl, xs_init, perlArgc, perlArgv, nullptr) == 0)
            (void)perl_run(my_perl); /* the status comes after the END blocks */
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
