/* The launchers' way of opening the status file. The wrapper has its own. */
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

static int isdirectory(const char *path)
{
    DIR *d = opendir(path);
    if (d == nullptr)
        return 0;
    closedir(d);
    return 1;
}

/* The directory at path, created where missing, opened from "/" without
 * following a link anywhere on the way. Its descriptor, or -1 with the
 * failure in makepath's terms in *result. */
static int opendirpath(const char *path, int *result)
{
    *result = -1;
    if (path == nullptr)
        return -1;
    size_t len = strlen(path);
    char *work = static_cast<char *>(malloc(len + 1)); /* a null result stays makepath's -1 */
    if (work == nullptr)
        return -1;
    memcpy(work, path, len + 1);
    int fd = -1;
    if (work[0] == '/') {
        int root = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int lastfailed = 0;
        if (root >= 0) {
            fd = opendirnofollow(root, work + 1, 1, &lastfailed);
            (void)close(root); /* only walked through */
        }
        *result = fd >= 0 ? 1 : (lastfailed ? -3 : -2);
    }
    free(work);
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
        fclose(statusFile);
    statusFile = nullptr;

    const char *base = myResolvedPath;
    if (base == nullptr) {
        if (!isdirectory("/opt/qev-remote"))
            return 0;
        base = "/opt/qev-remote/";
    }
    char *dir = nullptr;
    const char *dirparts[] = {base, "qev-remote-results/ApplicationLogs", nullptr};
    stringCat("launcher", &dir, dirparts, QEV_STRING_LIMIT);
    int made = -1;
    int dirfd = opendirpath(dir, &made);
    if (made != 1) {
        free(dir);
        return 0;
    }
    /* Only the limit of the whole path: the file is opened in dirfd. */
    char *file = nullptr;
    const char *fileparts[] = {dir, "/status.txt", nullptr};
    stringCat("launcher", &file, fileparts, QEV_STRING_LIMIT);
    free(file);
    free(dir);
    /* Not closed on exec: the descriptor reaches the wrapper, which writes
     * through a stream of its own, reopened by name with "-rs". */
    statusFile = openstatusat(dirfd, "status.txt", 1, 0);
    (void)close(dirfd); /* the stream needs only its file */
    return statusFile != nullptr ? 1 : 0;
}
