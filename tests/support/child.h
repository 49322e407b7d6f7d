// Runs code or programs in a child process and captures what it prints.
#ifndef QEV_TESTS_CHILD_H
#define QEV_TESTS_CHILD_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct ChildResult {
    int exitStatus = -1; // exit status 0-255, or -1 when killed by a signal
    int termSignal = 0;  // the signal that ended it, or 0
    std::string out;     // everything on standard output
    std::string err;     // everything on standard error
};

// Runs body in a forked child with standard output and error captured.
// A body that returns ends the child with status 0.
ChildResult runInChild(const std::function<void()> &body);

struct ProgramRun {
    std::vector<std::string> argv;   // argv[0] is what the program sees
    std::string exe;                 // what is executed; argv[0] when empty
    std::vector<std::string> env;    // the whole environment
    std::string cwd;                 // working directory; unchanged when empty
    bool unprivileged = false;       // drop to the unprivileged test user first
    std::string stdinPath = "/dev/null";
    bool argvEmpty = false;          // exec with an empty argument vector
};

// Executes a program with exactly the given vector, environment and directory.
ChildResult runProgram(const ProgramRun &run);
// What /usr/bin/readelf -W prints for one option on file, its messages
// included; throws when readelf fails.
std::string readelf(const std::string &option, const std::string &file);

// How pid, a child of the caller, ended: "killed" (by SIGKILL), "ended
// otherwise" or "not a child", waiting within a generous bound (never
// asserted on); "outlived" (and then killed) when still running.
std::string endOf(pid_t pid);

// True when process pid has a descriptor open on path.
bool holdsDescriptorTo(pid_t pid, const std::string &path);

// The unprivileged test user's entry (user nobody); null where there is none.
struct passwd *nobody();
// True when the suite runs as root and so can test as another user.
bool canDropPrivileges();
// Switches the calling (child) process to the unprivileged test user for good.
void dropPrivileges();
// The uid and gid of the unprivileged test user.
unsigned testUserUid();
unsigned testUserGid();

#endif
