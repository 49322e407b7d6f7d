#include "common/status.h"
#include "launcher/status_open.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "child.h"
#include "common/globals.h"
#include "common_test_util.h"
#include "files.h"

namespace {

// Relative to the base directory; the code below joins it to a base that ends in a slash.
const char kLogs[] = "qev-remote-results/ApplicationLogs";

// Uses lstat, so a symbolic link to a directory does not count as one.
bool isDir(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Resets the shared globals after each test that touches them in this process.
class StatusTest : public ::testing::Test {
protected:
    // A fixed mask keeps the mode checks independent of the shell that starts the tests.
    void SetUp() override { oldMask_ = umask(022); }
    void TearDown() override
    {
        // myResolvedPath may still point into a string local to the test body, which is gone by
        // now. The RemoteInitStatus tests also need it unset.
        resetGlobals();
        umask(oldMask_);
    }

private:
    mode_t oldMask_ = 0;
};

} // namespace

using WriteStatus = StatusTest;

TEST_F(WriteStatus, SaysZeroWhileUpdatesAreOffOrNoFileIsOpen)
{
    TempDir dir;
    EXPECT_EQ(writeStatus("launcher", "no file\n"), 0); // updates off, no stream
    updatestatus = 1;
    EXPECT_EQ(writeStatus("launcher", "no file\n"), 0); // updates on, no stream
    useStatusFile(dir / "status.txt");
    updatestatus = 0;
    EXPECT_EQ(writeStatus("launcher", "updates off\n"), 0); // stream open, updates off
    // Flushed first, so that text wrongly left in the stream's buffer would show up in the file.
    fflush(statusFile);
    EXPECT_EQ(readFile(dir / "status.txt"), "");
}

TEST_F(WriteStatus, RewritesFromTheStartWithoutTruncating)
{
    TempDir dir;
    useStatusFile(dir / "status.txt");
    const std::string first = "launcher: Extracting lib, bin folders.\n";
    const std::string second = "launcher: verify file signatures.\n";
    ASSERT_EQ(first.size(), 39u);
    ASSERT_EQ(second.size(), 34u);
    EXPECT_EQ(writeStatus("launcher", first.c_str()), 1);
    EXPECT_EQ(readFile(dir / "status.txt"), first);
    EXPECT_EQ(writeStatus("launcher", second.c_str()), 1);
    // The 34 bytes of the second line cover the start of the first, and the remaining 5 of its 39,
    // "ers.\n", stay. The file is read without a flush here, so writeStatus itself must get the
    // text out.
    EXPECT_EQ(readFile(dir / "status.txt"), second + first.substr(34));
}

TEST(WriteStatusEcho, EchoesEveryWriteAtDebugLevelTwoOnly)
{
    TempDir dir;
    for (int level : {0, 1, 2}) {
        ChildResult r = runInChild([&dir, level] {
            useStatusFile(dir / "status.txt");
            debugEnabled = level;
            writeStatus("wrapper", "wrapper: started.\n");
        });
        EXPECT_EQ(r.exitStatus, 0);
        // The message brings its own line feed, so the full stop that ends the echo lands on the
        // next line. The file gets the text at all three levels.
        EXPECT_EQ(r.out, level == 2 ? "!wrapper: write to status file: wrapper: started.\n.\n" : "")
            << "level " << level;
        EXPECT_EQ(readFile(dir / "status.txt"), "wrapper: started.\n");
    }
}

using MakePath = StatusTest;

TEST_F(MakePath, RefusesNullAndRelativePaths)
{
    TempDir dir;
    // Working inside the temporary directory makes a wrongly accepted "a/b" or "./a" visible as
    // dir / "a".
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    EXPECT_EQ(makepath(nullptr), -1);
    EXPECT_EQ(makepath(""), -1);
    EXPECT_EQ(makepath("a/b"), -1);
    EXPECT_EQ(makepath("./a"), -1);
    EXPECT_FALSE(fileExists(dir / "a"));
    // Leaves the directory before TempDir goes out of scope, so the process is not left in a
    // removed one.
    ASSERT_EQ(chdir("/"), 0);
}

TEST_F(MakePath, ExistingDirectoryIsLeftAlone)
{
    TempDir dir;
    makeDirs(dir / "there", 0755);
    EXPECT_EQ(makepath((dir / "there").c_str()), 1);
    EXPECT_EQ(07777 & modeOf(dir / "there"), 0755u);
    EXPECT_EQ(makepath("/"), 1);
}

TEST_F(MakePath, CreatesMissingParentsOwnerOnly)
{
    TempDir dir;
    for (const char *rel : {"a/b/c", "t/u/"}) {
        std::string path = dir / rel;
        EXPECT_EQ(makepath(path.c_str()), 1) << rel;
    }
    for (const char *rel : {"a", "a/b", "a/b/c", "t", "t/u"}) {
        EXPECT_TRUE(isDir(dir / rel)) << rel;
        EXPECT_EQ(07777 & modeOf(dir / rel), 0700u) << rel;
    }
}

TEST_F(MakePath, FileInTheWayFails)
{
    TempDir dir;
    writeFile(dir / "file", "x");
    EXPECT_EQ(makepath((dir / "file/below").c_str()), -2); // an intermediate component
    EXPECT_EQ(makepath((dir / "file").c_str()), -3);       // the last component
    EXPECT_EQ(readFile(dir / "file"), "x");
}

using InitStatus = StatusTest;

TEST_F(InitStatus, OpensTheStatusFileBelowTheInstallation)
{
    TempDir dir;
    std::string base = dir.path() + "/";
    myResolvedPath = &base[0];
    ChildResult quiet = runInChild([] { _exit(initStatus() == 1 && statusFile != nullptr ? 0 : 9); });
    EXPECT_EQ(quiet.exitStatus, 0);
    EXPECT_EQ(quiet.out, ""); // prints nothing
    EXPECT_EQ(quiet.err, "");

    ASSERT_EQ(initStatus(), 1);
    ASSERT_NE(statusFile, nullptr);
    EXPECT_EQ(07777 & modeOf(dir / "qev-remote-results"), 0700u);
    EXPECT_EQ(07777 & modeOf(dir / kLogs), 0700u);
    EXPECT_EQ(updatestatus, 0); // left alone
    updatestatus = 1;
    writeStatus("launcher", "launcher: first.\n");
    EXPECT_EQ(readFile(dir / kLogs + "/status.txt"), "launcher: first.\n");
}

TEST_F(InitStatus, SecondCallClosesAndEmptiesAgain)
{
    TempDir dir;
    std::string base = dir.path() + "/";
    myResolvedPath = &base[0];
    ASSERT_EQ(initStatus(), 1);
    updatestatus = 1;
    writeStatus("launcher", "launcher: first.\n");
    FILE *first = statusFile;
    ASSERT_EQ(initStatus(), 1);
    EXPECT_NE(statusFile, nullptr);
    // The first line was on disk before the second call, so an empty file shows that reopening
    // truncates. updatestatus is still 1, and the next write goes to the new stream.
    EXPECT_EQ(readFile(dir / kLogs + "/status.txt"), "");
    (void)first; // closed by initStatus; only its effect on the file is observable
    writeStatus("launcher", "launcher: second.\n");
    EXPECT_EQ(readFile(dir / kLogs + "/status.txt"), "launcher: second.\n");
}

TEST_F(InitStatus, RefusesASymbolicLinkAsStatusFile)
{
    TempDir dir;
    std::string base = dir.path() + "/";
    myResolvedPath = &base[0];
    // The directories exist beforehand, so the link as last component is the only thing that can
    // make initStatus fail.
    makeDirs(dir / kLogs, 0700);
    writeFile(dir / "victim", "precious\n");
    std::string status = dir / kLogs + "/status.txt";
    ASSERT_EQ(symlink((dir / "victim").c_str(), status.c_str()), 0);
    EXPECT_EQ(initStatus(), 0);
    EXPECT_EQ(statusFile, nullptr);
    EXPECT_EQ(readFile(dir / "victim"), "precious\n");

    // A dangling link must not create its target either.
    ASSERT_EQ(unlink(status.c_str()), 0);
    ASSERT_EQ(symlink((dir / "created-through-link").c_str(), status.c_str()), 0);
    EXPECT_EQ(initStatus(), 0);
    EXPECT_FALSE(fileExists(dir / "created-through-link"));
}

TEST_F(InitStatus, FailureClosesTheOpenStreamAndGivesZero)
{
    TempDir dir;
    std::string base = dir.path() + "/";
    myResolvedPath = &base[0];
    ASSERT_EQ(initStatus(), 1);
    TempDir other;
    // A plain file stands where the first directory has to go, so the path below the new base
    // cannot be made.
    writeFile(other / "qev-remote-results", "not a directory");
    std::string otherBase = other.path() + "/";
    myResolvedPath = &otherBase[0];
    EXPECT_EQ(initStatus(), 0);
    // The stream from the first call must not stay in place, or later status lines would go to the
    // previous installation's file.
    EXPECT_EQ(statusFile, nullptr);
}

// With no installation directory known, the base is /opt/qev-remote when it
// exists. These tests create it below a private /opt; one that was already
// there on the machine is never touched.
namespace {

// The second test catches what opendir cannot open, such as a plain file of that name or a
// directory without read permission.
bool optQevRemoteExists()
{
    DIR *d = opendir("/opt/qev-remote");
    if (d != nullptr)
        closedir(d);
    return d != nullptr || fileExists("/opt/qev-remote");
}


} // namespace

using RemoteInitStatus = StatusTest;

TEST_F(RemoteInitStatus, NoInstallationAndNoOptQevRemoteGivesZero)
{
    if (optQevRemoteExists())
        GTEST_SKIP() << "/opt/qev-remote exists on this machine; not touching it";
    // The fixture leaves myResolvedPath unset, so only the fallback directory is considered, and
    // initStatus must not create it.
    EXPECT_EQ(initStatus(), 0);
    EXPECT_EQ(statusFile, nullptr);
    EXPECT_FALSE(fileExists("/opt/qev-remote"));
}

TEST_F(RemoteInitStatus, OptQevRemoteHoldsTheResultsDirectory)
{
    if (optQevRemoteExists())
        GTEST_SKIP() << "/opt/qev-remote exists on this machine; not touching it";
    PrivateOpt opt;
    if (!opt.ok())
        GTEST_SKIP() << opt.why();
    ASSERT_EQ(mkdir("/opt/qev-remote", 0755), 0) << "cannot create /opt/qev-remote";
    ASSERT_EQ(initStatus(), 1);
    ASSERT_NE(statusFile, nullptr);
    EXPECT_EQ(07777 & modeOf("/opt/qev-remote/qev-remote-results"), 0700u);
    EXPECT_EQ(07777 & modeOf(std::string("/opt/qev-remote/") + kLogs), 0700u);
    EXPECT_TRUE(fileExists(std::string("/opt/qev-remote/") + kLogs + "/status.txt"));
    resetGlobals();
}
