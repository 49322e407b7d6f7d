#include "wrapper/maintenance.h"

#include <errno.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include "build_settings.h"
#include "common/escape_text.h"
#include "common/fatal.h"
#include "common/filesig.h"
#include "common/parallel_sweep.h"
#include "common/sigtable.h"
#include "common/sweep_select.h"
#include "common/trust_check.h"

#define QEV_SWEEP_MAX_FDS 30

#ifdef QEV_TEST_HOOKS
/* Test builds only: lets the tests point the probe at a file of their own. */
extern "C" const char *qevFipsSwitchPath;
const char *qevFipsSwitchPath = "/proc/sys/crypto/fips_enabled";
#define QEV_FIPS_SWITCH qevFipsSwitchPath
#else
#define QEV_FIPS_SWITCH "/proc/sys/crypto/fips_enabled"
#endif

/* The walk being swept; its callback has no argument of its own. */
static struct {
    SweepRun *run;    /* the workers examine what the walk has found so far */
    char keytext[sizeof QEV_INSTALL_KEY]; /* the run's, for the whole walk */
    int strict;       /* the start-up sweep: refuses what Perl could read unswept */
    const char *root; /* strict: the root, canonical */
    size_t rootlen;
    struct stat rootst; /* strict: the directory the walk must start in */
    int rootknown;
    int direct;       /* out of memory: every later entry examined at once */
} walk;

/* A path as a message shows it, escaped; kept here, as the process ends
 * after the message. */
static char *shownpath;

static const char *shown(const char *path)
{
    free(shownpath);
    shownpath = escapedcopy(path);
    return shownpath != nullptr ? shownpath : "(a name that cannot be shown: out of memory)";
}

[[noreturn]] static void cannotopendie(const char *path)
{
    qevdie("wrapper", nullptr, "QEV Error: wrapper - unable to open file %s. Exiting.\n", shown(path));
}

[[noreturn]] static void cannotreaddie(const char *path)
{
    qevdie("wrapper", nullptr, "QEV Error: wrapper - error reading file %s. Exiting.\n", shown(path));
}

/* The sequential sweep's report of the first failing item. */
[[noreturn]] static void reportitemdie(const SweepItem *item)
{
    switch (item->selection) {
    case QEV_SWEEP_OPEN_FAILED:
        cannotopendie(item->path);
    case QEV_SWEEP_READ_FAILED:
        cannotreaddie(item->path);
    case QEV_SWEEP_SIGN_OPEN_FAILED:
        /* Where the verification would have opened it again and failed. */
        (void)reportsignfailure("wrapper", shown(item->path), QEV_SIGN_OPEN_FAILED, item->err);
        break;
    default:
        break;
    }
    verifyfaileddie("wrapper", shown(item->path), item->sign, item->detail, item->sig);
}

/* Waits for every item found so far, all of them before anything is
 * reported; ends the process at the first failing file in walk order. */
static void verifycollected(void)
{
    SweepRun *run = walk.run;
    if (run == nullptr)
        return;
    walk.run = nullptr;
    size_t first = sweepfinish(run);
    if (first < sweepcount(run)) {
        explicit_bzero(walk.keytext, sizeof walk.keytext);
        reportitemdie(sweepitemat(run, first));
    }
    sweepend(run);
}

/* The start-up sweep: Perl follows a link to a directory, so one that
 * leads out of the root would let it read files nobody swept. */
static int leavesroot(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode))
        return 0; /* not a directory: the link's own rules */
    char *target = realpath(path, nullptr);
    if (target == nullptr)
        return 1;
    size_t len = strlen(target);
    int inside = strncmp(target, walk.root, walk.rootlen) == 0 &&
                 (len == walk.rootlen || target[walk.rootlen] == '/' || walk.rootlen == 1);
    free(target);
    return !inside;
}

/* The installation's owner and mode rules for an entry below the root. */
static int entryfault(const struct stat *st, int kind)
{
    /* The effective user as the set-id refusal read it: it cannot change. */
    const uid_t self = starteuid != static_cast<unsigned>(-1) ? static_cast<uid_t>(starteuid) : geteuid();
    return trustfault(st, kind, self, QEV_RULE_ROOT_TOO | QEV_RULE_NO_EXTRA_LINKS);
}

/* An entry that breaks the rules: whatever failed before it in walk order
 * is reported first, as one by one. */
[[noreturn]] static void untrustedentrydie(const char *path, int fault)
{
    verifycollected();
    explicit_bzero(walk.keytext, sizeof walk.keytext);
    trustfaultdie("wrapper", shown(path), fault);
}

/* The start-up sweep's choice for one entry: every regular file, whatever
 * its name, and the file every link leads to; directories and links only
 * checked. Returns the item's kind, or -1 for an entry not examined. */
static int strictkind(const char *path, const struct stat *sb, int type, struct FTW *ftw)
{
    int fault = QEV_TRUST_SOUND;
    switch (type) {
    case FTW_F:
        if (!S_ISREG(sb->st_mode))
            return QEV_ITEM_REFUSED; /* never opened: a FIFO may never answer */
        fault = entryfault(sb, QEV_TRUST_REGULAR);
        if (fault != QEV_TRUST_SOUND)
            untrustedentrydie(path, fault);
        return QEV_ITEM_EVERY;
    case FTW_D:
    case FTW_DP:
        if (ftw->level == 0 && walk.rootknown &&
            (sb->st_dev != walk.rootst.st_dev || sb->st_ino != walk.rootst.st_ino))
            return QEV_ITEM_REFUSED; /* not the directory the sweep was given */
        fault = entryfault(sb, QEV_TRUST_DIRECTORY);
        if (fault != QEV_TRUST_SOUND)
            untrustedentrydie(path, fault);
        return -1;
    case FTW_SL:
    case FTW_SLN: {
        fault = entryfault(sb, QEV_TRUST_LINK);
        if (fault != QEV_TRUST_SOUND)
            untrustedentrydie(path, fault);
        /* Perl reads through it: what it leads to is held to the rules too. */
        struct stat target;
        if (stat(path, &target) != 0)
            return QEV_ITEM_REFUSED;
        if (S_ISDIR(target.st_mode))
            return leavesroot(path) ? QEV_ITEM_REFUSED : -1; /* inside: walked anyway */
        if (!S_ISREG(target.st_mode))
            return QEV_ITEM_REFUSED;
        fault = entryfault(&target, QEV_TRUST_REGULAR);
        if (fault != QEV_TRUST_SOUND)
            untrustedentrydie(path, fault);
        return QEV_ITEM_NAMED; /* opened through the link, as require would */
    }
    default: /* FTW_DNR, FTW_NS */
        return QEV_ITEM_REFUSED;
    }
}

/* One entry examined at once, in the sweep's own way, when memory is short. */
static void examinedirect(const char *path, int kind, mode_t mode)
{
    SweepItem item = {};
    item.path = path;
    item.kind = kind;
    item.mode = mode;
    if (sweepitems(&item, 1, walk.keytext, 1, 1) == 0) {
        explicit_bzero(walk.keytext, sizeof walk.keytext);
        reportitemdie(&item);
    }
}

static int collectentry(const char *path, const struct stat *sb, int type, struct FTW *ftw)
{
    int kind;
    if (walk.strict)
        kind = strictkind(path, sb, type, ftw);
    else if ((type == FTW_F || type == FTW_SL || type == FTW_SLN) && sweepnamed(path))
        kind = type == FTW_F ? QEV_ITEM_WALKED : QEV_ITEM_LINK;
    else
        kind = -1;
    if (kind < 0)
        return 0; /* not examined */
    const mode_t mode = type == FTW_F ? sb->st_mode : 0;

    if (!walk.direct && !sweepadd(walk.run, path, kind, mode)) {
        /* No memory to collect more: what is collected comes first, then
         * each entry on its own, in walk order all the same. */
        verifycollected();
        walk.direct = 1;
    }
    if (walk.direct) {
        if (kind == QEV_ITEM_REFUSED)
            cannotopendie(path);
        examinedirect(path, kind, mode);
    }
    return 0;
}

/* Whether path spells canonical (absolute, no "." or ".." in it, no link
 * on it when it was resolved) but for repeated and trailing slashes. */
static int namesame(const char *path, const char *canonical)
{
    if (path[0] != '/' || canonical[0] != '/')
        return 0;
    while (*path != '\0' && *canonical != '\0') {
        if (*path == '/' && *canonical == '/') {
            while (*path == '/')
                ++path;
            ++canonical;
            continue;
        }
        if (*path != *canonical)
            return 0;
        ++path;
        ++canonical;
    }
    while (*path == '/')
        ++path;
    return *path == '\0' && *canonical == '\0';
}

/* Walks root: links are reported, not followed; every file system below it
 * (an overlay's layers report other devices than its directories); no
 * chdir, so the paths stay usable and the cwd stays put. The workers
 * verify the files while the walk goes on; every selected file is verified
 * before the first failure in walk order is reported. */
static int sweeptree(const char *root, int strict)
{
    memset(&walk, 0, sizeof walk);
    walk.strict = strict;
    deobfuscatekey(QEV_INSTALL_KEY, walk.keytext);
    /* The table is loaded and nobody writes it until the run is over. */
    walk.run = sweepbegin(walk.keytext, 1, 1);
    walk.direct = walk.run == nullptr;
    char *canonical = nullptr;
    int rootfd = -1;
    if (strict) {
        /* The bin/ the installation check examined, where it found one
         * (its path and status stay when its descriptor goes): its path is
         * canonical already, each name on it examined, so the same names
         * are not resolved again. */
        const struct TrustedEntry *bin = &trustedinstall.entry[QEV_ENTRY_BIN];
        const char *checked = bin->path != nullptr && bin->path[0] != '\0' ? bin->path : nullptr;
        if (checked != nullptr && namesame(root, checked))
            walk.root = checked;
        else
            walk.root = canonical = realpath(root, nullptr);
        if (walk.root == nullptr)
            walk.root = root; /* a root that is not there fails the walk */
        walk.rootlen = strlen(walk.root);
        /* The walk goes by path; the directory it starts in must be the one
         * the installation check examined, or this one when it is another. */
        if (checked != nullptr && strcmp(checked, walk.root) == 0) {
            walk.rootst = bin->st;
            walk.rootknown = 1;
        } else {
            rootfd = open(root, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            walk.rootknown = rootfd >= 0 && fstat(rootfd, &walk.rootst) == 0;
        }
    }
    int walked = nftw(root, collectentry, QEV_SWEEP_MAX_FDS, FTW_PHYS | FTW_DEPTH);
    int err = errno;
    verifycollected(); /* a file that failed before the walk did comes first */
    if (rootfd >= 0)
        (void)close(rootfd); /* only compared with */
    free(canonical);
    explicit_bzero(walk.keytext, sizeof walk.keytext);
    memset(&walk, 0, sizeof walk);
    if (walked < 0) {
        errno = err;
        qevreportdie(1, QEV_FAIL_ERRNO, "wrapper", nullptr, "QEV Error: wrapper - nftw failed");
    }
    return 0;
}

int removePlaintextPerl(const char *root)
{
    return sweeptree(root, 0);
}

int sweepStartupModules(const char *bin)
{
    return sweeptree(bin, 1);
}

int removePhoneyFiles(const char *path, const struct stat *sb, int type, struct FTW *)
{
    /* Plain files, and links, which require or the loader would follow;
     * not directories or entries we cannot stat. */
    if (type != FTW_F && type != FTW_SL && type != FTW_SLN)
        return 0;

    /* Each selected file is opened and read once: its header and its
     * signature come from the same descriptor and buffer. */
    unsigned char buf[QEV_SIG_CHUNK];
    size_t size = sizeof buf;
    size_t have = 0;
    int fd = -1;
    switch (sweepopen(path, type == FTW_F ? sb : nullptr, type != FTW_F, buf, size, &have, &fd)) {
    case QEV_SWEEP_OPEN_FAILED:
        cannotopendie(path);
    case QEV_SWEEP_READ_FAILED:
        cannotreaddie(path);
    case QEV_SWEEP_SIGN_OPEN_FAILED: {
        const int err = errno;
        (void)reportsignfailure("wrapper", shown(path), QEV_SIGN_OPEN_FAILED, err); /* ends the process */
        break;
    }
    case QEV_SWEEP_VERIFY: {
        char keytext[sizeof QEV_INSTALL_KEY];
        deobfuscatekey(QEV_INSTALL_KEY, keytext);
        unsigned char sig[QEV_DIGEST_LEN];
        int detail = 0;
        const int result = verifyfdresult(fd, buf, size, have, keytext, nullptr, sig, &detail);
        explicit_bzero(keytext, sizeof keytext);
        (void)close(fd); /* read-only: nothing to lose */
        if (result != QEV_SIGN_OK)
            verifyfaileddie("wrapper", shown(path), result, detail, sig);
        break;
    }
    default:
        break;
    }
    return 0; /* the walk always goes on */
}

int checkIfFipsMode(const char *)
{
    FILE *f = fopen(QEV_FIPS_SWITCH, "re");
    if (f == nullptr)
        return 0;
    char buf[5] = {};
    size_t got = fread(buf, 1, 4, f);
    (void)fclose(f); /* read-only: nothing to lose */
    return got > 0 && strchr(buf, '1') != nullptr;
}

int checkXserver(void)
{
    return 0;
}
