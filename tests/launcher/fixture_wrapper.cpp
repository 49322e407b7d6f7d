// Stands in for lib64/cqev64 in the launcher tests: records what the launcher
// handed over (arguments, environment in order, working directory, open
// descriptors) into the file named by QEV_FIXTURE_RECORD, then exits 0.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "record_field.h"

namespace {

std::string linkTarget(const std::string &path)
{
    char buf[PATH_MAX + 1];
    ssize_t n = readlink(path.c_str(), buf, PATH_MAX);
    return n < 0 ? std::string("?") : std::string(buf, static_cast<size_t>(n));
}

} // namespace

int main(int argc, char **argv, char **envp)
{
    const char *recordPath = getenv("QEV_FIXTURE_RECORD");
    if (recordPath == nullptr)
        return 3;

    // The descriptors first: nothing of ours is open yet but the listing.
    std::string record;
    DIR *fds = opendir("/proc/self/fd");
    if (fds == nullptr)
        return 4;
    const int own = dirfd(fds);
    while (struct dirent *e = readdir(fds)) {
        if (e->d_name[0] == '.')
            continue;
        int fd = atoi(e->d_name);
        if (fd == own)
            continue;
        recordField(record, "fd", std::to_string(fd) + " " + linkTarget(std::string("/proc/self/fd/") + e->d_name));
    }
    closedir(fds);

    for (int i = 0; i < argc; ++i)
        recordField(record, "arg", argv[i]);
    for (char **e = envp; *e != nullptr; ++e)
        recordField(record, "env", *e);
    char cwd[PATH_MAX];
    recordField(record, "cwd", getcwd(cwd, sizeof cwd) ? cwd : "?");
    recordField(record, "pid", std::to_string(getpid()));

    int out = open(recordPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        return 5;
    const char *p = record.data();
    size_t left = record.size();
    while (left > 0) {
        ssize_t n = write(out, p, left);
        if (n <= 0)
            return 6;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return close(out) == 0 ? 0 : 7;
}
