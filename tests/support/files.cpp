#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

TempDir::TempDir()
{
    // No dot: a random part starting "so" would put ".so" in every path below.
    char tmpl[] = "/tmp/qevtest-XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    chmod(tmpl, 0755);
    path_ = tmpl;
}

// Removes everything below the open directory dirfd, however deep: relative
// names through openat keep every path short (tests build trees deeper than
// PATH_MAX, which nftw cannot walk).
static void removeBelow(int dirfd)
{
    DIR *d = fdopendir(dirfd);
    if (d == nullptr) {
        close(dirfd);
        return;
    }
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        if (unlinkat(dirfd, e->d_name, 0) == 0)
            continue;
        // A directory: make it searchable and writable, empty it, remove it.
        if (fchmodat(dirfd, e->d_name, 0700, 0) != 0) {
            // not ours to give back: the open below fails and it stays
        }
        int sub = openat(dirfd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) {
            removeBelow(sub);
            (void)unlinkat(dirfd, e->d_name, AT_REMOVEDIR);
        }
    }
    closedir(d);
}

TempDir::~TempDir()
{
    (void)chmod(path_.c_str(), 0700);
    int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0)
        removeBelow(fd);
    (void)rmdir(path_.c_str());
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

std::string unescaped(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    }
    return out;
}
