/*
 * Runs test code or a program in a forked child and hands back its exit status or signal with what
 * it wrote to stdout and stderr. Both kinds of run go through forkAndCapture; running a program
 * adds the stdin, directory, privilege and exec steps inside the child. The other helpers serve
 * tests that act as the nobody user, follow a process by pid or inspect an ELF file.
 */
#include "child.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace {

std::string slurp(FILE *f)
{
    std::string s;
    rewind(f);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
}

// Temporary files rather than pipes take the output, so a child that writes a lot cannot block
// while the parent sits in waitpid.
ChildResult forkAndCapture(const std::function<void()> &inChild)
{
    FILE *out = tmpfile();
    FILE *err = tmpfile();
    if (out == nullptr || err == nullptr)
        throw std::runtime_error("tmpfile failed");
    // Text still buffered here would be copied by fork and flushed again by the child, into the
    // captured output.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(fileno(out), 1);
        dup2(fileno(err), 2);
        inChild();
        fflush(stdout);
        exit(0);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    ChildResult r;
    if (WIFEXITED(status))
        r.exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        r.termSignal = WTERMSIG(status);
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

} // namespace

ChildResult runInChild(const std::function<void()> &body)
{
    return forkAndCapture(body);
}

ChildResult runProgram(const ProgramRun &run)
{
    return forkAndCapture([&run] {
        int in = open(run.stdinPath.c_str(), O_RDONLY);
        if (in >= 0) {
            dup2(in, 0);
            close(in);
        }
        if (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0) {
            perror("test: chdir");
            _exit(127);
        }
        // Comes after the stdin open and the chdir, which therefore still use the caller's rights.
        if (run.unprivileged)
            dropPrivileges();
        std::vector<char *> argv;
        if (!run.argvEmpty)
            for (const std::string &a : run.argv)
                argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char *> env;
        for (const std::string &e : run.env)
            env.push_back(const_cast<char *>(e.c_str()));
        env.push_back(nullptr);
        const std::string &exe = run.exe.empty() ? run.argv.at(0) : run.exe;
        // execve searches no PATH and adds nothing from the test's own environment: exe must be a
        // path, and run.env is all the program gets.
        execve(exe.c_str(), argv.data(), env.data());
        perror("test: execve");
        _exit(127);
    });
}

struct passwd *nobody()
{
    return getpwnam("nobody");
}

bool canDropPrivileges()
{
    return geteuid() == 0 && nobody() != nullptr;
}

unsigned testUserUid()
{
    return nobody()->pw_uid;
}

unsigned testUserGid()
{
    return nobody()->pw_gid;
}

void dropPrivileges()
{
    const struct passwd *pw = nobody();
    // The user id goes last: once setuid has given up root, setgroups and setgid would be refused.
    if (pw == nullptr || setgroups(0, nullptr) != 0 || setgid(pw->pw_gid) != 0 ||
        setuid(pw->pw_uid) != 0) {
        perror("test: cannot drop privileges");
        _exit(126);
    }
}

bool holdsDescriptorTo(pid_t pid, const std::string &path)
{
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR *d = opendir(fds.c_str());
    bool found = false;
    while (d != nullptr && !found) {
        struct dirent *e = readdir(d);
        if (e == nullptr)
            break;
        char target[4096];
        ssize_t n = readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
        // The link's text is compared as it stands, so path must be absolute with its symbolic
        // links resolved.
        found = n > 0 && std::string(target, static_cast<size_t>(n)) == path;
    }
    if (d != nullptr)
        closedir(d);
    return found;
}

// Polls up to 2000 times, 10 ms apart, so about 20 seconds, and reaps the child. One still running
// then is killed here but reported as "outlived", which keeps "killed" for a SIGKILL that came
// from elsewhere.
std::string endOf(pid_t pid)
{
    for (int i = 0; i < 2000; ++i) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? "killed" : "ended otherwise";
        if (r < 0)
            return "not a child";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    (void)waitpid(pid, nullptr, 0);
    return "outlived";
}

std::string readelf(const std::string &option, const std::string &file)
{
    ProgramRun run;
    run.argv = {"readelf", "-W", option, file};
    run.exe = "/usr/bin/readelf";
    // LC_ALL=C keeps readelf's wording untranslated.
    run.env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
    ChildResult r = runProgram(run);
    if (r.exitStatus != 0)
        throw std::runtime_error("readelf " + option + " " + file + " failed: " + r.err);
    return r.out + r.err;
}
