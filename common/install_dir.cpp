#include "common/install_dir.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "common/fatal.h"
#include "common/globals.h"
#include "common/string_assembly.h"

/* Plain C strings: the static launchers link no C++ library. */

int resolveinstalldir(const char *tag, const char *invoked, size_t dirlen,
                      const struct InstallDirMessages *messages)
{
    char *dir = static_cast<char *>(malloc(dirlen + 1));
    if (dir == nullptr)
        qevdie(tag, nullptr, "%s", messages->nocopy);
    memcpy(dir, invoked, dirlen);
    dir[dirlen] = '\0';
    /* realpath writes at most PATH_MAX bytes; one more keeps room for the "/". */
    myResolvedPath = static_cast<char *>(malloc(PATH_MAX + 1));
    if (myResolvedPath == nullptr) {
        free(dir);
        qevdie(tag, nullptr, "%s", messages->nobuffer);
    }
    if (realpath(dir, myResolvedPath) == nullptr) {
        const int err = errno;
        free(dir);
        free(myResolvedPath);
        myResolvedPath = nullptr;
        errno = err;
        qevreportdie(1, QEV_FAIL_ERRNO, tag, nullptr, "%s", messages->norealpath);
    }
    free(dir);
    /* Always: without it a path below the installation would name a sibling
     * of it. There is room: see the allocation above. */
    const size_t len = strlen(myResolvedPath);
    myResolvedPath[len] = '/';
    myResolvedPath[len + 1] = '\0';
    return strchr(myResolvedPath, ' ') != nullptr;
}

char *sigfilepath(const char *tag)
{
    char *path = nullptr;
    const char *parts[] = {myResolvedPath, "/", "qev.sig", nullptr};
    stringCat(tag, &path, parts, QEV_STRING_LIMIT);
    return path;
}
