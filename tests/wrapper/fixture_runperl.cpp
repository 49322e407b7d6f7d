// Stands in for libqev.so in the wrapper's tests: records everything the
// wrapper hands to RunPerl, and the state around the call, into the file
// that QEV_FIXTURE_RECORD names in the environment it receives.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "record_field.h"

#include "libqev/runperl.h"

namespace {

// Searches the vector handed to RunPerl rather than the process environment. The first match wins,
// and the "=" check keeps a longer name with the same beginning from matching. The result points
// into the entry: empty for "NAME=", null when the name is absent.
const char *fromEnv(char **env, const char *name)
{
    size_t len = strlen(name);
    for (char **e = env; e != nullptr && *e != nullptr; ++e)
        if (strncmp(*e, name, len) == 0 && (*e)[len] == '=')
            return *e + len + 1;
    return nullptr;
}

std::string linkOf(const std::string &procPath)
{
    char buf[4096];
    ssize_t n = readlink(procPath.c_str(), buf, sizeof buf);
    // readlink adds no terminator, so the length must come from its return value. A closed
    // descriptor or other failure gives "?".
    return n < 0 ? std::string("?") : std::string(buf, static_cast<size_t>(n));
}

// The lookup happens at run time, so a variable the wrapper does not export is recorded as
// "absent" instead of stopping the library from loading. The name must be that of an int, since
// the cast is unchecked.
void intGlobal(std::string &out, const char *name)
{
    void *sym = dlsym(RTLD_DEFAULT, name);
    recordField(out, name, sym == nullptr ? "absent" : std::to_string(*static_cast<int *>(sym)));
}

void textGlobal(std::string &out, const char *name)
{
    void *sym = dlsym(RTLD_DEFAULT, name);
    // The symbol is the address of a pointer variable, hence the extra dereference. A missing
    // variable and one holding null are recorded differently.
    const char *text = sym == nullptr ? nullptr : *static_cast<char **>(sym);
    recordField(out, name, sym == nullptr ? "absent" : text == nullptr ? "(null)" : text);
}

// Continues after short writes and gives up silently on an error.
void writeAll(int fd, const std::string &s)
{
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

} // namespace

// The record is gathered in memory first and written near the end, so the record file's own
// descriptor does not appear among the open ones.
int RunPerl(int argc, char **argv, char **env)
{
    std::string rec;
    recordField(rec, "argc", std::to_string(argc));
    for (int i = 0; i < argc; ++i)
        recordField(rec, "argv", argv[i] == nullptr ? "(null)" : argv[i]);
    // Reads one slot past the counted entries, so the caller's vector must have it.
    recordField(rec, "argvEndsInNull", argv[argc] == nullptr ? "1" : "0");
    for (char **e = env; e != nullptr && *e != nullptr; ++e)
        recordField(rec, "env", *e);

    char cwd[4096];
    recordField(rec, "cwd", getcwd(cwd, sizeof cwd) != nullptr ? cwd : "?");
    for (int fd = 0; fd <= 2; ++fd)
        recordField(rec, ("fd" + std::to_string(fd)).c_str(), linkOf("/proc/self/fd/" + std::to_string(fd)));

    // Every open descriptor: number, close-on-exec flag, what it names.
    if (DIR *d = opendir("/proc/self/fd")) {
        while (struct dirent *ent = readdir(d)) {
            if (ent->d_name[0] == '.')
                continue;
            int fd = atoi(ent->d_name);
            // The listing itself holds a descriptor, which is not one the wrapper left open.
            if (fd == dirfd(d))
                continue;
            int flags = fcntl(fd, F_GETFD);
            // Descriptor 5 with close-on-exec set, for example, gives "5 1 " and then its target.
            recordField(rec, "open", std::to_string(fd) + " " + ((flags & FD_CLOEXEC) ? "1" : "0") + " " +
                                   linkOf(std::string("/proc/self/fd/") + ent->d_name));
        }
        closedir(d);
    }

    intGlobal(rec, "debugEnabled");
    intGlobal(rec, "updatestatus");
    intGlobal(rec, "isremote");
    intGlobal(rec, "rungui");
    intGlobal(rec, "nofaildeps");
    textGlobal(rec, "startUpUserName");
    textGlobal(rec, "myResolvedPath");
    void *sf = dlsym(RTLD_DEFAULT, "statusFile");
    recordField(rec, "statusFile", sf == nullptr ? "absent" : *static_cast<FILE **>(sf) ? "open" : "(null)");
    // Relative, so it is found only if the wrapper has set the working directory recorded above.
    // It reads what has reached the file, not what still sits in a stdio buffer. Without the file
    // there is no "status" field, whereas an empty file gives an empty one.
    int status = open("qev-remote-results/ApplicationLogs/status.txt", O_RDONLY | O_CLOEXEC);
    if (status >= 0) {
        std::string content;
        char buf[512];
        ssize_t n;
        while ((n = read(status, buf, sizeof buf)) > 0)
            content.append(buf, static_cast<size_t>(n));
        close(status);
        recordField(rec, "status", content);
    }

    // Where the application's own output goes.
    writeAll(1, "fixture-stdout\n");
    // Written directly to the descriptors, so the text goes wherever the wrapper has pointed 1 and
    // 2.
    writeAll(2, "fixture-stderr\n");

    if (const char *path = fromEnv(env, "QEV_FIXTURE_RECORD")) {
        int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd >= 0) {
            writeAll(fd, rec);
            close(fd);
        }
    }
    // Lets a test choose what RunPerl returns; without the variable it is 0.
    const char *result = fromEnv(env, "QEV_FIXTURE_RESULT");
    return result != nullptr ? atoi(result) : 0;
}
