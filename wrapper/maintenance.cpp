#include "wrapper/maintenance.h"

#include <errno.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "build_settings.h"
#include "common/fatal.h"
#include "common/filesig.h"
#include "common/parallel_sweep.h"
#include "common/sigtable.h"
#include "common/sweep_select.h"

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
    int direct;       /* out of memory: every later entry examined at once */
} walk;

[[noreturn]] static void cannotopen(const char *path)
{
    qevdie("wrapper", nullptr, "QEV Error: wrapper - unable to open file %s. Exiting.\n", path);
}

/* The sequential sweep's report of the first failing item. */
[[noreturn]] static void reportitem(const SweepItem *item)
{
    switch (item->selection) {
    case QEV_SWEEP_OPEN_FAILED:
        cannotopen(item->path);
    case QEV_SWEEP_READ_FAILED:
        qevdie("wrapper", nullptr, "QEV Error: wrapper - error reading file %s. Exiting.\n", item->path);
    case QEV_SWEEP_SIGN_OPEN_FAILED:
        /* Where the verification would have opened it again and failed. */
        (void)signfailednix("wrapper", item->path, QEV_SIGN_OPEN_FAILED, item->err);
        break;
    default:
        break;
    }
    verifyfailednix("wrapper", item->path, item->sign, item->detail, item->sig);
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
        reportitem(sweepitemat(run, first));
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

static int collectentry(const char *path, const struct stat *sb, int type, struct FTW *ftw)
{
    int kind;
    if (walk.strict && (type == FTW_DNR || type == FTW_NS || (type == FTW_SL && leavesroot(path))))
        kind = QEV_ITEM_REFUSED;
    else if ((type == FTW_F || type == FTW_SL || type == FTW_SLN) && sweepnamed(path))
        kind = type == FTW_F ? QEV_ITEM_WALKED : QEV_ITEM_LINK;
    else
        return 0; /* not examined */

    if (!walk.direct && !sweepadd(walk.run, path, kind, type == FTW_F ? sb->st_mode : 0)) {
        /* No memory to collect more: what is collected comes first, then
         * each entry on its own, in walk order all the same. */
        verifycollected();
        walk.direct = 1;
    }
    if (walk.direct) {
        if (kind == QEV_ITEM_REFUSED)
            cannotopen(path);
        return removePhoneyFiles(path, sb, type, ftw);
    }
    return 0;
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
    if (strict) {
        canonical = realpath(root, nullptr);
        walk.root = canonical != nullptr ? canonical : root; /* a root that is not there fails the walk */
        walk.rootlen = strlen(walk.root);
    }
    int walked = nftw(root, collectentry, QEV_SWEEP_MAX_FDS, FTW_PHYS | FTW_DEPTH);
    int err = errno;
    verifycollected(); /* a file that failed before the walk did comes first */
    free(canonical);
    explicit_bzero(walk.keytext, sizeof walk.keytext);
    memset(&walk, 0, sizeof walk);
    if (walked < 0) {
        errno = err;
        qevfail(1, QEV_FAIL_ERRNO, "wrapper", nullptr, "QEV Error: wrapper - nftw failed");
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
        qevdie("wrapper", nullptr, "QEV Error: wrapper - unable to open file %s. Exiting.\n", path);
    case QEV_SWEEP_READ_FAILED:
        qevdie("wrapper", nullptr, "QEV Error: wrapper - error reading file %s. Exiting.\n", path);
    case QEV_SWEEP_SIGN_OPEN_FAILED:
        (void)verifysignix("wrapper", path, QEV_INSTALL_KEY); /* reports why it cannot open it */
        break;
    case QEV_SWEEP_VERIFY:
        (void)verifyfdsignix("wrapper", fd, path, buf, size, have, QEV_INSTALL_KEY); /* returns only when listed */
        break;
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
