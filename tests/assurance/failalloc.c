/* Test-only allocation-failure injection, loaded with LD_PRELOAD.
 *
 *   QEV_FAILALLOC_PROG  base name of the one program that counts (others,
 *                       such as the shell and tar that it starts, never fail)
 *   QEV_FAILALLOC_AT    k: the k-th allocation after main starts fails
 *                       (0 or unset: none fails, the count is only reported)
 *   QEV_FAILALLOC_LOG   file that receives one line per event, appended
 *
 * Counting starts when main is entered and stops for good when RunPerl is
 * entered: the Perl interpreter's allocations are not ours. glibc's own
 * routines (strdup, asprintf, fopen, opendir, ...) allocate through malloc,
 * so they fail here too. Lines: "fail PROG K FRAMES", "exec PROG COUNT",
 * "runperl PROG COUNT", "exit PROG COUNT". */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern void *__libc_malloc(size_t);
extern void *__libc_calloc(size_t, size_t);
extern void *__libc_realloc(void *, size_t);
extern void *__libc_memalign(size_t, size_t);

static int chosen;      /* this program is the one named */
static int counting;    /* between main and RunPerl */
static long failAt;     /* 0: never */
static long count;
static char logPath[512];
static char progName[512];

typedef int (*mainfn)(int, char **, char **);

/* The interposed entry points (glibc and the runtime library declare them
 * in headers this file does not include). */
void *memalign(size_t a, size_t n);
int __libc_start_main(mainfn main, int argc, char **argv, void (*init)(void), void (*fini)(void),
                      void (*rtldFini)(void), void *stackEnd);
int RunPerl(int argc, char **argv, char **env);
typedef int (*startfn)(mainfn, int, char **, void (*)(void), void (*)(void), void (*)(void), void *);
typedef int (*runperlfn)(int, char **, char **);
typedef int (*execvefn)(const char *, char *const[], char *const[]);

static mainfn realMain;
static runperlfn realRunPerl;
static execvefn realExecve;

static void logLine(const char *event, int withFrames)
{
    if (logPath[0] == '\0')
        return;
    char line[1024];
    int n = snprintf(line, sizeof line, "%s %s %ld", event, progName, count);
    if (withFrames) {
        void *frames[8];
        int depth = backtrace(frames, 8);
        for (int i = 2; i < depth && n < (int)sizeof line - 80; ++i) {
            Dl_info info;
            if (dladdr(frames[i], &info) != 0 && info.dli_sname != NULL)
                n += snprintf(line + n, sizeof line - (size_t)n, " %s", info.dli_sname);
            else if (dladdr(frames[i], &info) != 0 && info.dli_fname != NULL)
                n += snprintf(line + n, sizeof line - (size_t)n, " %s+%#lx", strrchr(info.dli_fname, '/') ? strrchr(info.dli_fname, '/') + 1 : info.dli_fname,
                              (unsigned long)((char *)frames[i] - (char *)info.dli_fbase));
        }
    }
    if (n >= (int)sizeof line - 1)
        n = (int)sizeof line - 2;
    line[n++] = '\n';
    int fd = open(logPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    (void)!write(fd, line, (size_t)n); /* best effort: the harness sees a missing line */
    close(fd);
}

static int failNow(void)
{
    if (!counting)
        return 0;
    ++count;
    if (count != failAt)
        return 0;
    counting = 0; /* the report itself must not count */
    logLine("fail", 1);
    counting = 1;
    errno = ENOMEM;
    return 1;
}

void *malloc(size_t n)
{
    return failNow() ? NULL : __libc_malloc(n);
}

void *calloc(size_t k, size_t n)
{
    return failNow() ? NULL : __libc_calloc(k, n);
}

void *realloc(void *p, size_t n)
{
    return failNow() ? NULL : __libc_realloc(p, n);
}

void *memalign(size_t a, size_t n)
{
    return failNow() ? NULL : __libc_memalign(a, n);
}

void *aligned_alloc(size_t a, size_t n)
{
    return failNow() ? NULL : __libc_memalign(a, n);
}

int posix_memalign(void **out, size_t a, size_t n)
{
    if (failNow())
        return ENOMEM;
    void *p = __libc_memalign(a, n);
    if (p == NULL)
        return ENOMEM;
    *out = p;
    return 0;
}

static int countedMain(int argc, char **argv, char **envp)
{
    counting = chosen;
    return realMain(argc, argv, envp);
}

int __libc_start_main(mainfn main, int argc, char **argv, void (*init)(void), void (*fini)(void),
                      void (*rtldFini)(void), void *stackEnd)
{
    startfn real = (startfn)dlsym(RTLD_NEXT, "__libc_start_main");
    realMain = main;
    return real(countedMain, argc, argv, init, fini, rtldFini, stackEnd);
}

int RunPerl(int argc, char **argv, char **env)
{
    int was = counting;
    counting = 0;
    if (was)
        logLine("runperl", 0);
    if (realRunPerl == NULL)
        return 0;
    return realRunPerl(argc, argv, env);
}

int execve(const char *path, char *const argv[], char *const envp[])
{
    int was = counting;
    counting = 0;
    if (was)
        logLine("exec", 0);
    int r = realExecve(path, argv, envp);
    counting = was;
    return r;
}

__attribute__((constructor)) static void setUp(void)
{
    realRunPerl = (runperlfn)dlsym(RTLD_NEXT, "RunPerl");
    realExecve = (execvefn)dlsym(RTLD_NEXT, "execve");
    void *warm[2];
    (void)backtrace(warm, 2); /* loads the unwinder now, not while counting */

    char exe[512];
    ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (len <= 0)
        return;
    exe[len] = '\0';
    const char *base = strrchr(exe, '/') ? strrchr(exe, '/') + 1 : exe;
    snprintf(progName, sizeof progName, "%s", base);
    const char *want = getenv("QEV_FAILALLOC_PROG");
    const char *at = getenv("QEV_FAILALLOC_AT");
    const char *log = getenv("QEV_FAILALLOC_LOG");
    if (log != NULL)
        snprintf(logPath, sizeof logPath, "%s", log);
    chosen = want != NULL && strcmp(want, base) == 0;
    failAt = at != NULL ? strtol(at, NULL, 10) : 0;
}

__attribute__((destructor)) static void tearDown(void)
{
    if (counting)
        logLine("exit", 0);
    counting = 0;
}
