#include "files.h"

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

TempDir::TempDir()
{
    char tmpl[] = "/tmp/qevtest.XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    chmod(tmpl, 0755);
    path_ = tmpl;
}

static int removeEntry(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path) == 0 ? 0 : 0;
}

TempDir::~TempDir()
{
    // Give back write permission on the way down: tests make unreadable trees.
    nftw(path_.c_str(), [](const char *p, const struct stat *st, int type, struct FTW *) {
        if (type == FTW_D || type == FTW_DNR)
            chmod(p, (st->st_mode & 07777) | 0700);
        return 0;
    }, 32, FTW_PHYS);
    nftw(path_.c_str(), removeEntry, 32, FTW_PHYS | FTW_DEPTH);
}

void writeFile(const std::string &path, const std::string &content, unsigned mode)
{
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        if (!f)
            throw std::runtime_error("cannot write " + path);
        f << content;
    }
    chmod(path.c_str(), mode);
}

std::string readFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool fileExists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

void makeDirs(const std::string &path, unsigned mode)
{
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            std::string prefix = path.substr(0, pos);
            if (mkdir(prefix.c_str(), mode) != 0 && !fileExists(prefix))
                throw std::runtime_error("cannot create " + prefix);
        }
    }
}

void copyFile(const std::string &from, const std::string &to, unsigned mode)
{
    writeFile(to, readFile(from), mode);
}
