#include "launcher/extract.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/globals.h"
#include "common/path_entries.h"

char *findtool(const char *name, const char *inherited)
{
    const char *lists[] = {QEV_TOOL_PATH, inherited};
    for (const char *rest : lists) {
        const char *dir = nullptr;
        size_t len = 0;
        while (nextabsoluteentry(&rest, &dir, &len)) {
            char candidate[PATH_MAX];
            struct stat st;
            if (snprintf(candidate, sizeof candidate, "%.*s/%s", static_cast<int>(len), dir, name) <
                    static_cast<int>(sizeof candidate) &&
                stat(candidate, &st) == 0 && S_ISREG(st.st_mode) && access(candidate, X_OK) == 0)
                return strdup(candidate);
        }
    }
    return nullptr;
}

/* Not through stringCat: a long PATH is no failure. */
char *toolpathentry(const char *inherited)
{
    static const char fixed[] = "PATH=" QEV_TOOL_PATH;
    const size_t extra = inherited != nullptr ? strlen(inherited) + 1 : 0;
    char *entry = static_cast<char *>(malloc(sizeof fixed + extra));
    if (entry == nullptr)
        return nullptr;
    memcpy(entry, fixed, sizeof fixed);
    if (inherited != nullptr) {
        entry[sizeof fixed - 1] = ':';
        memcpy(entry + sizeof fixed, inherited, extra); /* its NUL included */
    }
    return entry;
}

static int waitfor(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return 0;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/* In a tool's child before its exec: it dies with the start that forked it,
 * and holds the lock until it ends, so that no later start removes the
 * staging directory it writes into. The status file, open across the
 * wrapper's exec, is none of the tools' business. */
static void tietostart(pid_t start, int holdfd)
{
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != start) /* ended before the prctl */
        _exit(127);
    if (holdfd >= 0 && fcntl(holdfd, F_SETFD, 0) != 0)
        _exit(127);
    if (statusFile != nullptr && fcntl(fileno(statusFile), F_SETFD, FD_CLOEXEC) != 0)
        _exit(127);
}

/* Both tools run directly, no shell, and both must succeed. tar keeps the
 * archive's modes (so that the check sees a setuid member) but not its
 * owners. The tools see no environment but PATH: TAR_OPTIONS and GZIP would
 * otherwise add options of the caller's choosing. */
int extractarchive(int archivefd, int stagefd, int holdfd, char *const toolenv[], const char *gzip,
                   const char *tar, const char **why)
{
    char *const gzipargv[] = {const_cast<char *>("gzip"), const_cast<char *>("-d"), const_cast<char *>("-c"),
                              nullptr};
    char *const tarargv[] = {const_cast<char *>("tar"), const_cast<char *>("-x"), const_cast<char *>("-f"),
                             const_cast<char *>("-"), const_cast<char *>("-p"),
                             const_cast<char *>("--no-same-owner"), nullptr};
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) {
        *why = strerror(errno);
        return 0;
    }
    fflush(stdout); /* nothing of ours twice, nothing after the tools' lines */
    fflush(stderr);
    const pid_t start = getpid();
    pid_t gz = fork();
    if (gz == 0) {
        tietostart(start, holdfd);
        if (dup2(archivefd, 0) < 0 || dup2(pipefd[1], 1) < 0)
            _exit(127);
        execve(gzip, gzipargv, toolenv);
        _exit(127);
    }
    pid_t tr = gz < 0 ? -1 : fork();
    if (tr == 0) {
        tietostart(start, holdfd);
        if (dup2(pipefd[0], 0) < 0 || fchdir(stagefd) != 0)
            _exit(127);
        umask(022); /* for the folders the archive implies without listing them */
        execve(tar, tarargv, toolenv);
        _exit(127);
    }
    const int forkerr = errno;
    (void)close(pipefd[0]); /* the tools hold their own ends */
    (void)close(pipefd[1]); /* the tools hold their own ends */
    int ok = gz > 0 && tr > 0;
    if (gz > 0 && !waitfor(gz)) {
        ok = 0;
        *why = "gzip failed";
    }
    if (tr > 0 && !waitfor(tr)) {
        ok = 0;
        if (*why == nullptr)
            *why = "tar failed";
    }
    if (gz < 0 || tr < 0)
        *why = strerror(forkerr);
    return ok;
}
