// Temporary installations for running the built launchers end to end, and
// the record that the fixture wrapper leaves of what it was handed.
#ifndef QEV_TESTS_LAUNCHER_HARNESS_H
#define QEV_TESTS_LAUNCHER_HARNESS_H

#include <map>
#include <string>
#include <vector>

#include "child.h"
#include "files.h"

// Its own namespace: every test file shares the one test binary.
namespace launchertest {

extern const char *const kCqev;        // the built cqev
extern const char *const kCqevRemote;  // the built cqev-remote
extern const char *const kFixture;     // the fixture wrapper

struct FixtureRecord {
    bool ran = false;                  // the fixture wrapper left a record
    std::vector<std::string> args;     // its argument vector
    std::vector<std::string> env;      // its environment, in order
    std::string cwd;                   // its working directory
    std::map<int, std::string> fds;    // open descriptors and what they name
    std::string pid;                   // its process id (the launcher's, as exec keeps it)
};

// The environment entry the launcher adds for the wrapper's audit records.
std::string launchNote(const FixtureRecord &r, const std::string &launcher, const std::string &mode,
                       const std::string &cwd);

// One line of 64 hexadecimal digits: a well-formed qev.sig.
extern const char *const kSigFile;

// TOP/NAME with qev.sig and the fixture at lib64/cqev64; TOP/work as the
// directory to start from, TOP/rec (writable for all) for the record.
class Installation {
public:
    explicit Installation(const std::string &name = "inst", bool withWrapper = true);
    const std::string &dir() const { return dir_; }
    // realpath of dir() with "/" appended: what the launcher resolves.
    std::string resolved() const;
    std::string work() const { return top_ / "work"; }
    std::string workResolved() const;
    std::string recordPath() const { return top_ / "rec/record"; }
    const std::string &top() const { return top_.path(); }
    // Copies program to dir()/rel, executable for everyone; returns the path.
    std::string place(const std::string &rel, const char *program) const;
    // PATH and QEV_FIXTURE_RECORD, the least a run needs.
    std::vector<std::string> baseEnv() const;
    // Runs with the given vector (exe: argv[0] when empty), cwd work().
    ChildResult run(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                    const std::string &exe = "", bool unprivileged = false) const;
    ChildResult run(const std::vector<std::string> &argv) const { return run(argv, baseEnv()); }
    FixtureRecord record() const;

private:
    TempDir top_;
    std::string dir_;
};

// What the fixture must have been handed: the installation's lib64/cqev64
// twice, --localCmdDir=, --starttime= and the user's arguments.
std::vector<std::string> expectedArgs(const std::string &resolvedInst, const std::string &cwd,
                                      const std::string &starttime,
                                      const std::vector<std::string> &user);

// The number after "--starttime=" in the record, or "" without one.
std::string startTimeOf(const FixtureRecord &r);

// True when some open descriptor of the fixture names path.
bool hasDescriptorTo(const FixtureRecord &r, const std::string &path);

// Runs a shell command for the test's own setup; fails the test on error.
void shell(const std::string &command);

} // namespace launchertest

#endif
