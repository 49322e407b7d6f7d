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

int makepath(const char *path)
{
    if (path == nullptr)
        return -1;
    size_t len = strlen(path);
    char *work = static_cast<char *>(malloc(len + 1));
    if (work == nullptr)
        return -1;
    memcpy(work, path, len + 1);
    int result = 1;
    if (work[0] != '/') {
        result = -1;
    } else if (!isdirectory(work)) {
        for (size_t pos = 1; pos < len;) {
            char *slash = strchr(work + pos, '/');
            if (slash == nullptr)
                break;
            *slash = '\0';
            if (!isdirectory(work) && mkdir(work, 0700) != 0) {
                result = -2;
                break;
            }
            *slash = '/';
            pos = static_cast<size_t>(slash - work) + 1;
        }
        if (result == 1 && !isdirectory(work) && mkdir(work, 0700) != 0)
            result = -3;
    }
    free(work);
    return result;
}

/* Never through a symbolic link: root must not truncate what a link names. */
static FILE *openstatusfile(const char *path)
{
    /* No O_CLOEXEC: the wrapper inherits this descriptor across the exec. */
    int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return nullptr;
    FILE *f = fdopen(fd, "w+");
    if (f == nullptr)
        close(fd);
    return f;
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
    if (makepath(dir) != 1) {
        free(dir);
        return 0;
    }
    char *file = nullptr;
    const char *fileparts[] = {dir, "/status.txt", nullptr};
    stringCat("launcher", &file, fileparts, QEV_STRING_LIMIT);
    free(dir);
    statusFile = openstatusfile(file);
    free(file);
    return statusFile != nullptr ? 1 : 0;
}
