/* The launchers' way of opening the status file. The wrapper has its own. */
#include "launcher/status_open.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/globals.h"
#include "common/status.h"
#include "common/string_assembly.h"

#define STATUS_EARLY_BASE "/opt/qev-remote"

static int isdirectory(const char *path)
{
    DIR *d = opendir(path);
    if (d == nullptr)
        return 0;
    (void)closedir(d); /* only looked at */
    return 1;
}

/* The directory at path, created where missing, opened from "/" without
 * following a link anywhere on the way. Its descriptor, or -1 with the
 * failure in makepath's terms in *result. */
static int opendirpath(const char *path, int *result)
{
    *result = -1;
    if (path == nullptr || path[0] != '/')
        return -1;
    int fd = -1;
    int root = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int lastfailed = 0;
    if (root >= 0) {
        fd = opendirnofollow(root, path + 1, 1, &lastfailed);
        (void)close(root); /* only walked through */
    }
    *result = fd >= 0 ? 1 : (lastfailed ? -3 : -2);
    return fd;
}

int makepath(const char *path)
{
    int result = -1;
    int fd = opendirpath(path, &result);
    if (fd >= 0)
        (void)close(fd); /* only made */
    return result;
}

int initStatus(void)
{
    if (statusFile != nullptr)
        (void)fclose(statusFile); /* a stream only status lines were written to */
    statusFile = nullptr;

    const char *base = myResolvedPath;
    if (base == nullptr) {
        if (!isdirectory(STATUS_EARLY_BASE))
            return 0;
        base = STATUS_EARLY_BASE "/";
    }
    char *dir = nullptr;
    const char *dirparts[] = {base, QEV_STATUS_DIR, nullptr};
    stringCat("launcher", &dir, dirparts, QEV_STRING_LIMIT);
    int made = -1;
    int dirfd = opendirpath(dir, &made);
    if (made != 1) {
        free(dir);
        return 0;
    }
    /* Only the limit of the whole path: the file is opened in dirfd. */
    char *file = nullptr;
    const char *fileparts[] = {dir, "/" QEV_STATUS_NAME, nullptr};
    stringCat("launcher", &file, fileparts, QEV_STRING_LIMIT);
    free(file);
    free(dir);
    /* Not closed on exec: the descriptor reaches the wrapper, which writes
     * through a stream of its own, reopened by name with "-rs". */
    statusFile = openstatusat(dirfd, QEV_STATUS_NAME, 1, 0);
    (void)close(dirfd); /* the stream needs only its file */
    return statusFile != nullptr ? 1 : 0;
}
