#include "common/trust_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "child.h"
#include "common_test_util.h"
#include "files.h"

namespace {

// The least an installation holds that the check looks at.
void layOut(const std::string &inst)
{
    makeDirs(inst + "/lib64");
    makeDirs(inst + "/bin");
    writeFile(inst + "/qev.sig", std::string(64, '0') + "\n");
    writeFile(inst + "/lib64/cqev64", "x", 0755);
    writeFile(inst + "/lib64/libqev.so", "x");
}

ChildResult check(const std::string &inst)
{
    return runInChild([&] { trustinstallation("launcher", (inst + "/").c_str()); });
}

std::string refused(const std::string &path, const char *reason)
{
    return "QEV Error: launcher - " + path + " " + reason + ". Exiting.\n";
}

void toNobody(const std::string &path)
{
    struct passwd *pw = getpwnam("nobody");
    ASSERT_NE(pw, nullptr);
    ASSERT_EQ(lchown(path.c_str(), pw->pw_uid, pw->pw_gid), 0);
}

} // namespace

TEST(TrustInstallation, WhatPassesAndWhatIsRefused)
{
    if (getuid() != 0)
        GTEST_SKIP() << "the check runs for root only";
    struct Row {
        const char *name;
        std::function<void(const std::string &top, const std::string &inst)> change;
        std::function<std::string(const std::string &top, const std::string &inst)> out; // "" passes
    };
    const Row rows[] = {
        {"a root-owned tree below sticky /tmp", [](const std::string &, const std::string &) {},
         [](const std::string &, const std::string &) { return std::string(); }},
        {"missing names are left to the steps that need them",
         [](const std::string &, const std::string &inst) {
             ASSERT_EQ(system(("rm -r '" + inst + "/lib64' '" + inst + "/bin' '" + inst + "/qev.sig'").c_str()), 0);
         },
         [](const std::string &, const std::string &) { return std::string(); }},
        {"a sticky ancestor writable by all",
         [](const std::string &top, const std::string &) { ASSERT_EQ(chmod(top.c_str(), 01777), 0); },
         [](const std::string &, const std::string &) { return std::string(); }},
        {"the installation itself sticky and writable by all",
         [](const std::string &, const std::string &inst) { ASSERT_EQ(chmod(inst.c_str(), 01777), 0); },
         [](const std::string &, const std::string &inst) { return refused(inst, "is writable by its group"); }},
        {"an ancestor writable by its group, not sticky",
         [](const std::string &top, const std::string &) { ASSERT_EQ(chmod(top.c_str(), 0775), 0); },
         [](const std::string &top, const std::string &) { return refused(top, "is writable by its group"); }},
        {"an ancestor of another user",
         [](const std::string &top, const std::string &) { toNobody(top); },
         [](const std::string &top, const std::string &) { return refused(top, "is not owned by root"); }},
        {"lib64 a directory that is a file",
         [](const std::string &, const std::string &inst) {
             ASSERT_EQ(system(("rm -r '" + inst + "/lib64'").c_str()), 0);
             writeFile(inst + "/lib64", "x");
         },
         [](const std::string &, const std::string &inst) { return refused(inst + "/lib64", "is not a directory"); }},
        {"linked lib64 is checked where it leads, from / on",
         [](const std::string &top, const std::string &inst) {
             makeDirs(top + "/theirs/lib64");
             toNobody(top + "/theirs");
             ASSERT_EQ(system(("rm -r '" + inst + "/lib64'").c_str()), 0);
             ASSERT_EQ(symlink((top + "/theirs/lib64").c_str(), (inst + "/lib64").c_str()), 0);
         },
         [](const std::string &top, const std::string &) { return refused(top + "/theirs", "is not owned by root"); }},
        {"linked cqev64 into a root-owned directory passes",
         [](const std::string &top, const std::string &inst) {
             writeFile(top + "/cqev64", "x", 0755);
             ASSERT_EQ(unlink((inst + "/lib64/cqev64").c_str()), 0);
             ASSERT_EQ(symlink((top + "/cqev64").c_str(), (inst + "/lib64/cqev64").c_str()), 0);
         },
         [](const std::string &, const std::string &) { return std::string(); }},
        {"qev.sig a FIFO",
         [](const std::string &, const std::string &inst) {
             ASSERT_EQ(unlink((inst + "/qev.sig").c_str()), 0);
             ASSERT_EQ(mkfifo((inst + "/qev.sig").c_str(), 0644), 0);
         },
         [](const std::string &, const std::string &inst) { return refused(inst + "/qev.sig", "is not a regular file"); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TempDir tmp;
        const std::string top = tmp / "top";
        const std::string inst = top + "/inst";
        layOut(inst);
        row.change(top, inst);
        if (::testing::Test::HasFatalFailure())
            return;
        ChildResult r = check(inst);
        std::string expected = row.out(top, inst);
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.exitStatus, expected.empty() ? 0 : 1);
        EXPECT_EQ(r.err, "");
    }
}

TEST(TrustInstallation, RootDirectoryAsInstallation)
{
    if (getuid() != 0)
        GTEST_SKIP() << "the check runs for root only";
    // "//" as the launcher forms it for /qev: "/" is the directory checked.
    ChildResult r = runInChild([] { trustinstallation("launcher", "//"); });
    EXPECT_EQ(r.exitStatus, 0) << r.out;
}

TEST(TrustInstallation, NotCheckedForOtherUsers)
{
    if (!canDropPrivileges())
        GTEST_SKIP() << "needs root to test as an unprivileged user";
    TempDir tmp;
    layOut(tmp / "inst");
    ASSERT_EQ(chmod((tmp / "inst/lib64").c_str(), 0777), 0);
    const std::string inst = tmp / "inst";
    ChildResult r = runInChild([&] {
        dropPrivileges();
        trustinstallation("launcher", inst.c_str());
        int fd = open((inst + "/lib64").c_str(), O_RDONLY);
        trustopened("launcher", fd, "lib64", QEV_TRUST_REGULAR);
    });
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(r.out, "");
}

TEST(TrustOpened, ChecksTheOpenObjectAndWritesTheStatusLine)
{
    if (getuid() != 0)
        GTEST_SKIP() << "the check runs for root only";
    TempDir tmp;
    writeFile(tmp / "archive.tar.gz", "x", 0664);
    writeFile(tmp / "good.tar.gz", "x", 0644);
    ChildResult r = runInChild([&] {
        useStatusFile(tmp / "status.txt");
        int good = open((tmp / "good.tar.gz").c_str(), O_RDONLY);
        trustopened("launcher", good, "good", QEV_TRUST_REGULAR);
        int dir = open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY);
        trustopened("launcher", dir, "dir", QEV_TRUST_DIRECTORY);
        int fd = open((tmp / "archive.tar.gz").c_str(), O_RDONLY);
        trustopened("launcher", fd, "/x/archive.tar.gz", QEV_TRUST_REGULAR);
    });
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "QEV Error: launcher - /x/archive.tar.gz is writable by its group. Exiting.\n");
    EXPECT_EQ(readFile(tmp / "status.txt"), "Error: launcher - installation not trusted.\n");
}
