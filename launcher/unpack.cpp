#include "launcher/unpack.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "build_settings.h"
#include "common/fatal.h"
#include "common/filesig.h"
#include "common/globals.h"
#include "common/sigtable.h"
#include "common/trust_check.h"
#include "common/status.h"
#include "launcher/cleanup.h"
#include "launcher/extract.h"
#include "launcher/install_tree.h"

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

/* What went wrong goes to standard error, as gzip's and tar's own words do;
 * standard output carries the one line that says which archive failed. */
[[noreturn]] static void extractionfaileddie(const Archive *a, const char *why)
{
    if (why != nullptr)
        qevreport(QEV_FAIL_STDERR, "launcher", nullptr, "QEV Error: launcher - %s: %s.\n", a->name, why);
    launcherdie(nullptr, nullptr, a->failstatus, "%s", a->failure);
}

/* The archive's signature from its first byte; the descriptor stays open
 * for the unpacking, which reads what was verified. */
int archivesignature(int fd, unsigned char *out)
{
    char keytext[sizeof QEV_INSTALL_KEY];
    deobfuscatekey(QEV_INSTALL_KEY, keytext);
    unsigned char buf[16384];
    int detail = 0;
    const int ok = lseek(fd, 0, SEEK_SET) == 0 &&
                   signfdresult(fd, buf, sizeof buf, 0, keytext, out, &detail) == QEV_SIGN_OK;
    explicit_bzero(keytext, sizeof keytext);
    return ok;
}

static void unpackone(int instfd, int lockfd, const char *dir, const Archive *a, char *const toolenv[],
                      const char *gzip, const char *tar)
{
    int fd = openat(instfd, a->name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
        extractionfaileddie(a, strerror(errno));
    if (!S_ISREG(st.st_mode))
        extractionfaileddie(a, "not a regular file");
    /* As root an archive must be root's and writable by no one else: its
     * content could otherwise change between the verification and the
     * unpacking, which read the same descriptor. */
    char archivepath[PATH_MAX];
    (void)snprintf(archivepath, sizeof archivepath, "%s%s", dir, a->name); /* only the message's */
    trustopened("launcher", fd, archivepath, QEV_TRUST_REGULAR);
    if (fcntl(fd, F_SETFL, 0) != 0) /* gzip reads it as a plain, blocking input */
        extractionfaileddie(a, strerror(errno));

    unsigned char sig[QEV_DIGEST_LEN];
    if (!archivesignature(fd, sig))
        extractionfaileddie(a, "cannot be read");
    if (!sigtablelists(sig)) {
        /* A status text takes the tag as its one argument: the name goes in first. */
        char status[128];
        (void)snprintf(status, sizeof status, "Error: launcher - %s is not signed.\n", a->name);
        launcherdie(nullptr, nullptr, status, "QEV Error: launcher - %s is not signed. Exiting.\n", a->name);
    }
    /* The same descriptor from its start: what was verified is what is unpacked. */
    if (lseek(fd, 0, SEEK_SET) != 0)
        extractionfaileddie(a, strerror(errno));

    char stage[PATH_MAX];
    if (snprintf(stage, sizeof stage, "%s" QEV_STAGE_PREFIX "XXXXXX", dir) >= static_cast<int>(sizeof stage))
        extractionfaileddie(a, "the staging directory's path is too long");
    if (mkdtemp(stage) == nullptr)
        extractionfaileddie(a, strerror(errno));
    const char *stagename = stage + strlen(dir);
    int stagefd = openat(instfd, stagename, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

    const char *why = nullptr;
    char checkwhy[PATH_MAX + 64];
    int ok = stagefd >= 0;
    if (!ok)
        why = strerror(errno);
    if (ok)
        ok = extractarchive(fd, stagefd, lockfd, toolenv, gzip, tar, &why);
    if (ok && !checkstagedtree(stagefd, a->top, checkwhy, sizeof checkwhy)) {
        ok = 0;
        why = checkwhy;
    }
    int installed = QEV_TREE_KEPT;
    if (ok) {
        installed = installstagedtree(instfd, stagefd, a->top);
        ok = installed == QEV_TREE_INSTALLED;
        if (!ok)
            why = strerror(errno);
    }
    /* Either the refused new tree or, after the swap, the old one. A tree
     * replaced only in part keeps the rest of the new one here: the next
     * start, under the lock, removes it, unpacks afresh and replaces again. */
    if (installed != QEV_TREE_HALF)
        removetree(instfd, stagename);
    if (stagefd >= 0)
        (void)close(stagefd); /* nothing was written through it */
    (void)close(fd); /* nothing was written through it */
    if (!ok)
        extractionfaileddie(a, why);
}

void unpackarchives(const char *dir)
{
    int instfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (instfd < 0)
        extractionfaileddie(&archives[0], strerror(errno));
    const char *lockwhy = nullptr;
    /* Held until the exec, and by the tools while they run. */
    const int lockfd = lockinstallation(instfd, &lockwhy);
    if (lockfd < 0)
        launcherdie(nullptr, nullptr, "Error: launcher - cannot lock the installation.\n",
                    "QEV Error: launcher - cannot lock %s" QEV_LOCK_NAME ": %s. Exiting.\n", dir, lockwhy);
    removestalestages(instfd);

    writeStatus("launcher", "launcher: Extracting lib, bin folders.\n");
    /* Our fixed directories first; the caller's PATH only for what they lack. */
    const char *inherited = getenv("PATH");
    char *gzip = findtool("gzip", inherited);
    char *tar = findtool("tar", inherited);
    char *pathentry = toolpathentry(inherited);
    char *const toolenv[] = {pathentry, nullptr};

    for (const Archive &a : archives) {
        if (gzip == nullptr || tar == nullptr || pathentry == nullptr)
            extractionfaileddie(&a, pathentry == nullptr ? "out of memory" : "gzip or tar not found");
        unpackone(instfd, lockfd, dir, &a, toolenv, gzip, tar);
    }
    free(gzip);
    free(tar);
    free(pathentry);
    (void)close(instfd); /* nothing was written through it */
}
