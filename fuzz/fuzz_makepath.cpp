/* makepath over arbitrary paths, confined below a temporary root: no input
 * holds a ".." component, and the one symbolic link points inside. Byte 0
 * chooses between a path below the root and the raw (relative) text, which
 * must be refused before anything is created (the working directory is
 * left alone: libFuzzer names its files relative to it). */
#include <dirent.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/status.h"
#include "launcher/status_open.h"
#include "fuzz_support.h"

static std::string root;
static nlink_t rootLinks, dirLinks;

static nlink_t linkCount(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        qevfuzzFail("lstat");
    return st.st_nlink;
}

int LLVMFuzzerInitialize(int *, char ***)
{
    char dir[64];
    qevfuzzScratchTemplate(dir, sizeof dir, "qev-fuzz-path-XXXXXX");
    if (mkdtemp(dir) == nullptr)
        qevfuzzFail("mkdtemp");
    root = dir;
    /* Fixtures: a regular file, a directory, a link to that directory. */
    FILE *f = fopen((root + "/f").c_str(), "w");
    if (f == nullptr || fclose(f) != 0 || mkdir((root + "/d").c_str(), 0700) != 0 ||
        symlink("d", (root + "/l").c_str()) != 0)
        qevfuzzFail("fixtures");
    rootLinks = linkCount(root);
    dirLinks = linkCount(root + "/d");
    return 0;
}

static int removeEntry(const char *path, const struct stat *, int, struct FTW *walk)
{
    if (walk->level == 0)
        return 0;
    std::string p(path);
    if (p == root + "/f" || p == root + "/d" || p == root + "/l")
        return 0;
    if (remove(path) != 0)
        qevfuzzFail("cleanup");
    return 0;
}

static bool isDirectory(const char *path)
{
    DIR *d = opendir(path);
    if (d == nullptr)
        return false;
    closedir(d);
    return true;
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 600)
        return 0;
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    text.resize(strlen(text.c_str()));
    for (size_t at = 0; at <= text.size();) {
        size_t end = text.find('/', at);
        if (end == std::string::npos)
            end = text.size();
        if (text.compare(at, end - at, "..") == 0)
            return 0; /* would leave the root */
        at = end + 1;
    }
    bool relative = (data[0] & 1) != 0 && !text.empty() && text[0] != '/';
    std::string path = relative ? text : root + "/" + text;

    int r = makepath(path.c_str());
    if (relative) {
        if (r != -1)
            qevfuzzFail("a relative path must give -1");
    } else if (r == 1) {
        if (!isDirectory(path.c_str()))
            qevfuzzFail("result 1 without the directory");
    } else if (r != -2 && r != -3) {
        qevfuzzFail("an absolute path gives 1, -2 or -3");
    }
    /* makepath creates only directories, and each new one raises its
     * parent's link count: unchanged counts mean nothing to clean up. */
    if (linkCount(root) != rootLinks || linkCount(root + "/d") != dirLinks) {
        if (nftw(root.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS) != 0)
            qevfuzzFail("cleanup walk");
    }
    return 0;
}
