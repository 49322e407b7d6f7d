#include "wrapper/maintenance.h"

#include <errno.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "build_settings.h"
#include "common/fatal.h"
#include "common/filesig.h"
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

/* The running sweep's read buffer; null outside a sweep, or when there was
 * no memory for it (then each file is read in small chunks). */
static unsigned char *sweepbuffer;

int removePlaintextPerl(const char *root)
{
    /* One key set-up and one read buffer for the whole walk. */
    verifybegin(QEV_INSTALL_KEY);
    sweepbuffer = static_cast<unsigned char *>(malloc(QEV_SWEEP_BUFFER));
    /* Links are reported, not followed; one file system; no chdir, so the
     * paths handed to the callback stay usable and the cwd stays put. */
    int walked = nftw(root, removePhoneyFiles, QEV_SWEEP_MAX_FDS, FTW_PHYS | FTW_MOUNT | FTW_DEPTH);
    int err = errno;
    free(sweepbuffer);
    sweepbuffer = nullptr;
    verifyend();
    if (walked < 0) {
        errno = err;
        qevfail(1, QEV_FAIL_ERRNO, "wrapper", nullptr, "QEV Error: wrapper - nftw failed");
    }
    return 0;
}

int removePhoneyFiles(const char *path, const struct stat *sb, int type, struct FTW *)
{
    /* Plain files, and links, which require or the loader would follow;
     * not directories or entries we cannot stat. */
    if (type != FTW_F && type != FTW_SL && type != FTW_SLN)
        return 0;

    /* Each selected file is opened and read once: its header and its
     * signature come from the same descriptor and buffer. */
    unsigned char chunk[QEV_SIG_CHUNK];
    unsigned char *buf = sweepbuffer != nullptr ? sweepbuffer : chunk;
    size_t size = sweepbuffer != nullptr ? QEV_SWEEP_BUFFER : sizeof chunk;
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
