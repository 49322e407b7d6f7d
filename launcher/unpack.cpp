#include "launcher/unpack.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <tomcrypt.h>
#include <unistd.h>

#include "build_settings.h"
#include "common/filesig.h"
#include "common/globals.h"
#include "common/sigtable.h"
#include "common/trust_check.h"
#include "common/status.h"
#include "launcher/cleanup.h"

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

#define QEV_FORCED_PATH "/bin:/usr/bin:/sbin:/usr/sbin"
#define QEV_LOCK_NAME ".cqev-remote.lock"
#define QEV_STAGE_PREFIX ".cqev-unpack-"

/* One archive and the words of its failure. */
struct Archive {
    const char *name;       /* in the installation directory */
    const char *top;        /* the one folder it holds */
    const char *failure;    /* on standard output */
    const char *failstatus; /* status line, or null */
};

static const Archive archives[] = {
    {"lib64.tar.gz", "lib64", "QEV Error: launcher - library extraction failed. Exiting.\n", nullptr},
    {"bin.tar.gz", "bin", "QEV Error: launcher - bin extraction failed. Exiting.\n",
     "Error: launcher - Error extracting bin folder.\n"},
};

[[noreturn]] static void giveup(const char *status)
{
    if (status != nullptr)
        writeStatus("launcher", status);
    fflush(stdout);
    cleanup_resources(nullptr, nullptr);
    exit(1);
}

/* What went wrong goes to standard error, as gzip's and tar's own words do;
 * standard output carries the one line that says which archive failed. */
[[noreturn]] static void extractionfailed(const Archive *a, const char *why)
{
    if (why != nullptr)
        fprintf(stderr, "QEV Error: launcher - %s: %s.\n", a->name, why);
    printf("%s", a->failure);
    giveup(a->failstatus);
}

static void describe(char *why, size_t whylen, const char *what, const char *detail)
{
    snprintf(why, whylen, "%s%s", what, detail);
}

/* Best effort and never through a link: what stays behind is removed by
 * the next start, which holds the lock. */
static void removeentry(int dirfd, const char *name)
{
    struct stat st;
    if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (!S_ISDIR(st.st_mode)) {
        (void)unlinkat(dirfd, name, 0); /* best effort, see above */
        return;
    }
    int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        (void)fchmod(fd, 0700); /* an archive may bring a directory without write permission */
        DIR *d = fdopendir(fd);
        if (d == nullptr) {
            close(fd);
        } else {
            while (struct dirent *e = readdir(d)) {
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                    removeentry(fd, e->d_name);
            }
            closedir(d);
        }
    }
    (void)unlinkat(dirfd, name, AT_REMOVEDIR); /* best effort, see above */
}

/* Staging directories of starts that were killed: under the lock no other
 * start can be using one. */
static void removestalestages(int instfd)
{
    int fd = dup(instfd);
    if (fd < 0)
        return;
    DIR *d = fdopendir(fd);
    if (d == nullptr) {
        close(fd);
        return;
    }
    while (struct dirent *e = readdir(d)) {
        if (strncmp(e->d_name, QEV_STAGE_PREFIX, strlen(QEV_STAGE_PREFIX)) == 0)
            removeentry(instfd, e->d_name);
    }
    closedir(d);
}

/* Held from here until the exec: the descriptor is close-on-exec and never
 * closed, so concurrent starts unpack one after another. */
static void lockinstallation(int instfd, const char *dir)
{
    int fd = openat(instfd, QEV_LOCK_NAME, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat st;
    const char *why = nullptr;
    if (fd < 0 || fstat(fd, &st) != 0)
        why = strerror(errno);
    else if (!S_ISREG(st.st_mode))
        why = "not a regular file";
    while (why == nullptr && flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            why = strerror(errno);
    }
    if (why != nullptr) {
        printf("QEV Error: launcher - cannot lock %s" QEV_LOCK_NAME ": %s. Exiting.\n", dir, why);
        giveup("Error: launcher - cannot lock the installation.\n");
    }
}

/* The descriptor stays open for the unpacking, so the sweep's signature
 * routine (which closes it) does not fit here. */
int archivesignature(int fd, unsigned char *out)
{
    char keytext[sizeof QEV_INSTALL_KEY];
    deobfuscatekey(QEV_INSTALL_KEY, keytext);
    if (register_hash(&sha3_256_desc) == -1)
        return 0;
    int hash = find_hash("sha3-256");
    if (hash == -1)
        return 0;
    hmac_state hmac;
    if (hmac_init(&hmac, hash, reinterpret_cast<const unsigned char *>(keytext), strlen(keytext)) != CRYPT_OK)
        return 0;
    int ok = lseek(fd, 0, SEEK_SET) == 0;
    unsigned char buf[16384];
    while (ok) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = hmac_process(&hmac, buf, static_cast<unsigned long>(n)) == CRYPT_OK;
    }
    unsigned char digest[MAXBLOCKSIZE];
    unsigned long len = sizeof digest;
    /* Always finished: the library holds a copy of the key until then. */
    if (hmac_done(&hmac, digest, &len) != CRYPT_OK || len < QEV_DIGEST_LEN)
        ok = 0;
    if (ok)
        memcpy(out, digest, QEV_DIGEST_LEN);
    return ok;
}

/* rel is the entry's path relative to the staging directory, for why. */
static int checkentry(int dirfd, const char *name, const char *rel, char *why, size_t whylen)
{
    struct stat st;
    if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        describe(why, whylen, rel, ": cannot be examined");
        return 0;
    }
    if (S_ISLNK(st.st_mode)) {
        describe(why, whylen, rel, " is a symbolic link");
        return 0;
    }
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
        describe(why, whylen, rel, " is neither a regular file nor a directory");
        return 0;
    }
    if (S_ISREG(st.st_mode) && st.st_nlink != 1) {
        describe(why, whylen, rel, " is a hard link");
        return 0;
    }
    if ((st.st_mode & (S_ISUID | S_ISGID)) != 0) {
        describe(why, whylen, rel, " is setuid or setgid");
        return 0;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        describe(why, whylen, rel, " is writable by group or others");
        return 0;
    }
    if (st.st_uid != geteuid()) {
        describe(why, whylen, rel, geteuid() == 0 ? " is not owned by root" : " is not owned by the user");
        return 0;
    }
    if (!S_ISDIR(st.st_mode))
        return 1;

    int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (d == nullptr) {
        if (fd >= 0)
            close(fd);
        describe(why, whylen, rel, ": cannot be read");
        return 0;
    }
    int sound = 1;
    while (sound) {
        errno = 0;
        struct dirent *e = readdir(d);
        if (e == nullptr) {
            if (errno != 0) {
                describe(why, whylen, rel, ": cannot be read");
                sound = 0;
            }
            break;
        }
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        char sub[PATH_MAX];
        if (snprintf(sub, sizeof sub, "%s/%s", rel, e->d_name) >= static_cast<int>(sizeof sub)) {
            describe(why, whylen, rel, ": a path below it is too long");
            sound = 0;
        } else {
            sound = checkentry(fd, e->d_name, sub, why, whylen);
        }
    }
    closedir(d);
    return sound;
}

int checkstagedtree(int stagefd, const char *top, char *why, size_t whylen)
{
    int fd = dup(stagefd);
    DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (d == nullptr) {
        if (fd >= 0)
            close(fd);
        describe(why, whylen, "the staging directory", " cannot be read");
        return 0;
    }
    int found = 0;
    int sound = 1;
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        if (strcmp(e->d_name, top) != 0) {
            snprintf(why, whylen, "%s lies outside %s/", e->d_name, top);
            sound = 0;
            break;
        }
        found = 1;
    }
    closedir(d);
    struct stat st;
    if (sound && !found) {
        describe(why, whylen, top, "/ is not in the archive");
        sound = 0;
    } else if (sound && (fstatat(stagefd, top, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))) {
        describe(why, whylen, top, " is not a directory");
        sound = 0;
    }
    return sound && checkentry(stagefd, top, top, why, whylen);
}

char *findtool(const char *name, const char *inherited)
{
    const char *lists[] = {QEV_FORCED_PATH, inherited};
    for (const char *list : lists) {
        for (const char *p = list; p != nullptr && *p != '\0';) {
            const char *end = strchr(p, ':');
            size_t len = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
            /* Empty and relative entries name the working directory: never ours to run from. */
            char candidate[PATH_MAX];
            struct stat st;
            if (len > 0 && p[0] == '/' &&
                snprintf(candidate, sizeof candidate, "%.*s/%s", static_cast<int>(len), p, name) <
                    static_cast<int>(sizeof candidate) &&
                stat(candidate, &st) == 0 && S_ISREG(st.st_mode) && access(candidate, X_OK) == 0)
                return strdup(candidate);
            p = end != nullptr ? end + 1 : nullptr;
        }
    }
    return nullptr;
}

/* "PATH=" with the fixed directories, then the inherited ones: the tools'
 * whole environment. Not through stringCat: a long PATH is no failure. */
static char *toolpath(const char *inherited)
{
    static const char fixed[] = "PATH=" QEV_FORCED_PATH;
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

/* gzip -d -c reading the archive's descriptor, piped into tar -x in the
 * staging directory; both run directly, no shell, and both must succeed. tar
 * keeps the archive's modes (so that the check sees a setuid member) but not
 * its owners. The tools see no environment but PATH: TAR_OPTIONS and GZIP
 * would otherwise add options of the caller's choosing. */
static int extract(int archivefd, int stagefd, char *const toolenv[], const char *gzip, const char *tar,
                   const char **why)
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
    pid_t gz = fork();
    if (gz == 0) {
        if (dup2(archivefd, 0) < 0 || dup2(pipefd[1], 1) < 0)
            _exit(127);
        execve(gzip, gzipargv, toolenv);
        _exit(127);
    }
    pid_t tr = gz < 0 ? -1 : fork();
    if (tr == 0) {
        if (dup2(pipefd[0], 0) < 0 || fchdir(stagefd) != 0)
            _exit(127);
        umask(022); /* for the folders the archive implies without listing them */
        execve(tar, tarargv, toolenv);
        _exit(127);
    }
    const int forkerr = errno;
    close(pipefd[0]);
    close(pipefd[1]);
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

/* Exchanges the trees in one step where the file system can; the old tree
 * ends up in the staging directory. */
static int swapin(int instfd, int stagefd, const char *top)
{
    if (syscall(SYS_renameat2, stagefd, top, instfd, top, RENAME_EXCHANGE) == 0)
        return 1;
    if (errno == ENOENT) /* first start: nothing to exchange with */
        return renameat(stagefd, top, instfd, top) == 0;
    if (errno != EINVAL && errno != ENOSYS)
        return 0;
    /* No exchange here: two renames under the lock, the old tree kept until
     * the new one is in. */
    if (renameat(instfd, top, stagefd, ".old") != 0)
        return 0;
    if (renameat(stagefd, top, instfd, top) == 0)
        return 1;
    const int err = errno;
    (void)renameat(stagefd, ".old", instfd, top); /* back as it was, if it can */
    errno = err;
    return 0;
}

static void unpackone(int instfd, const char *dir, const Archive *a, char *const toolenv[], const char *gzip,
                      const char *tar)
{
    int fd = openat(instfd, a->name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
        extractionfailed(a, strerror(errno));
    if (!S_ISREG(st.st_mode))
        extractionfailed(a, "not a regular file");
    /* As root an archive must be root's and writable by no one else: its
     * content could otherwise change between the verification and the
     * unpacking, which read the same descriptor. */
    char archivepath[PATH_MAX];
    (void)snprintf(archivepath, sizeof archivepath, "%s%s", dir, a->name); /* only the message's */
    trustopened("launcher", fd, archivepath, QEV_TRUST_REGULAR);
    if (fcntl(fd, F_SETFL, 0) != 0) /* gzip reads it as a plain, blocking input */
        extractionfailed(a, strerror(errno));

    unsigned char sig[QEV_DIGEST_LEN];
    if (!archivesignature(fd, sig))
        extractionfailed(a, "cannot be read");
    if (!sigtablelists(sig)) {
        printf("QEV Error: launcher - %s is not signed. Exiting.\n", a->name);
        char status[128];
        snprintf(status, sizeof status, "Error: launcher - %s is not signed.\n", a->name);
        giveup(status);
    }
    /* The same descriptor from its start: what was verified is what is unpacked. */
    if (lseek(fd, 0, SEEK_SET) != 0)
        extractionfailed(a, strerror(errno));

    char stage[PATH_MAX];
    if (snprintf(stage, sizeof stage, "%s" QEV_STAGE_PREFIX "XXXXXX", dir) >= static_cast<int>(sizeof stage))
        extractionfailed(a, "the staging directory's path is too long");
    if (mkdtemp(stage) == nullptr)
        extractionfailed(a, strerror(errno));
    const char *stagename = stage + strlen(dir);
    int stagefd = openat(instfd, stagename, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

    const char *why = nullptr;
    char checkwhy[PATH_MAX + 64];
    int ok = stagefd >= 0;
    if (!ok)
        why = strerror(errno);
    if (ok)
        ok = extract(fd, stagefd, toolenv, gzip, tar, &why);
    if (ok && !checkstagedtree(stagefd, a->top, checkwhy, sizeof checkwhy)) {
        ok = 0;
        why = checkwhy;
    }
    if (ok && !swapin(instfd, stagefd, a->top)) {
        ok = 0;
        why = strerror(errno);
    }
    /* Either the refused new tree or, after the swap, the old one. */
    removeentry(instfd, stagename);
    if (stagefd >= 0)
        close(stagefd);
    close(fd);
    if (!ok)
        extractionfailed(a, why);
}

void unpackArchives(const char *dir)
{
    int instfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (instfd < 0)
        extractionfailed(&archives[0], strerror(errno));
    lockinstallation(instfd, dir);
    removestalestages(instfd);

    writeStatus("launcher", "launcher: Extracting lib, bin folders.\n");
    /* Our fixed directories first; the caller's PATH only for what they lack. */
    const char *inherited = getenv("PATH");
    char *gzip = findtool("gzip", inherited);
    char *tar = findtool("tar", inherited);
    char *pathentry = toolpath(inherited);
    char *const toolenv[] = {pathentry, nullptr};

    for (const Archive &a : archives) {
        if (gzip == nullptr || tar == nullptr || pathentry == nullptr)
            extractionfailed(&a, pathentry == nullptr ? "out of memory" : "gzip or tar not found");
        unpackone(instfd, dir, &a, toolenv, gzip, tar);
    }
    free(gzip);
    free(tar);
    free(pathentry);
    close(instfd);
}
