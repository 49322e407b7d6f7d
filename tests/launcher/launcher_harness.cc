/*
 * Builds a throwaway installation, starts a launcher in it and turns what the fixture wrapper
 * wrote into a FixtureRecord that tests compare with expected values. The constructor lays out the
 * directories; place() then copies a launcher in, run() starts it with work() as its directory,
 * and record() reads the file the fixture left. The fixture learns that file's path from the
 * QEV_FIXTURE_RECORD entry in baseEnv(), so a test that builds its own environment has to pass the
 * entry too.
 */
#include "launcher_harness.h"

#include "record.h"
#include "stage.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace launchertest {

const char *const kCqev = QEV_TEST_CQEV;
const char *const kCqevRemote = QEV_TEST_CQEV_REMOTE;
const char *const kFixture = QEV_TEST_FIXTURE_WRAPPER;
const char *const kSigFile =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\n";

void shell(const std::string &command)
{
    // The assertion ends only this function; the calling test goes on, marked as failed.
    ASSERT_EQ(system(command.c_str()), 0) << command;
}

Installation::Installation(const std::string &name, bool withWrapper) : dir_(top_ / name)
{
    StagePlan plan;
    plan.sigText = kSigFile;
    // Without it lib64/cqev64 has to come from elsewhere, such as an archive the launcher unpacks.
    if (withWrapper)
        plan.wrapper = kFixture;
    stageInstallation(dir_, plan);
    makeDirs(top_ / "work");
    makeDirs(top_ / "rec");
    chmod((top_ / "rec").c_str(), 01777); // the fixture may run as the test user
}

std::string Installation::resolved() const
{
    // The trailing "/" lets callers append relative names directly, as expectedArgs() does with
    // "lib64/cqev64".
    return canonical(dir_) + "/";
}

std::string Installation::workResolved() const
{
    return canonical(work());
}

std::string Installation::place(const std::string &rel, const char *program) const
{
    std::string to = dir_ + "/" + rel;
    copyFile(program, to, 0755);
    return to;
}

std::vector<std::string> Installation::baseEnv() const
{
    return {"PATH=/usr/bin:/bin", "QEV_FIXTURE_RECORD=" + recordPath()};
}

ChildResult Installation::run(const std::vector<std::string> &argv,
                              const std::vector<std::string> &env, const std::string &exe,
                              bool unprivileged) const
{
    ProgramRun r;
    r.argv = argv;
    r.exe = exe;
    r.env = env;
    r.cwd = work();
    r.unprivileged = unprivileged;
    return runProgram(r);
}

FixtureRecord Installation::record() const
{
    Record written = readRecord(recordPath());
    FixtureRecord r;
    r.ran = written.present;
    r.args = written.all("arg");
    r.env = written.all("env");
    if (written.has("cwd"))
        r.cwd = written.one("cwd");
    if (written.has("pid"))
        r.pid = written.one("pid");
    // Splits at the first blank only: "7 /tmp/a b" becomes key 7 with the value "/tmp/a b".
    for (const std::string &fd : written.all("fd")) {
        size_t blank = fd.find(' ');
        r.fds[std::stoi(fd.substr(0, blank))] = fd.substr(blank + 1);
    }
    return r;
}

std::string launchNote(const FixtureRecord &r, const std::string &launcher, const std::string &mode,
                       const std::string &cwd)
{
    return "QEV_LAUNCH=" + launcher + ":" + mode + ":" + r.pid + ":" + cwd;
}

std::vector<std::string> expectedArgs(const std::string &resolvedInst, const std::string &cwd,
                                      const std::string &starttime,
                                      const std::vector<std::string> &user)
{
    std::vector<std::string> args = {resolvedInst + "lib64/cqev64", resolvedInst + "lib64/cqev64",
                                     "--localCmdDir=" + cwd, "--starttime=" + starttime};
    args.insert(args.end(), user.begin(), user.end());
    return args;
}

std::string startTimeOf(const FixtureRecord &r)
{
    const std::string key = "--starttime=";
    // Index 3 is where expectedArgs() puts the start time; the size is checked first because a
    // failed run leaves fewer arguments.
    if (r.args.size() < 4 || r.args[3].compare(0, key.size(), key) != 0)
        return "";
    return r.args[3].substr(key.size());
}

bool hasDescriptorTo(const FixtureRecord &r, const std::string &path)
{
    // Compares whole strings, so callers pass the resolved path.
    for (const auto &fd : r.fds)
        if (fd.second == path)
            return true;
    return false;
}

} // namespace launchertest
