// The launchers end to end in the remote mode: cqev-remote unpacking real
// archives, and the status file below /opt/qev-remote and the installation.
// Every suite here is named Remote*: they depend on /opt/qev-remote.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "launcher/extract.h"
#include "launcher_harness.h"
#include "private_opt_test.h"
#include "oracle.h"

namespace {

using namespace launchertest;
using Strings = std::vector<std::string>;

// The status file in use until the launcher knows and accepts its installation directory. A start
// refused before that point leaves its last line here; later lines go to the file that
// statusPath() names.
const std::string kOptStatus = "/opt/qev-remote/qev-remote-results/ApplicationLogs/status.txt";

std::string statusPath(const std::string &dir)
{
    // Pass a resolved directory when the result is compared with the fixture's descriptors; for
    // reading the file the plain one will do.
    return dir + "/qev-remote-results/ApplicationLogs/status.txt";
}

bool isDirectory(const std::string &path)
{
    struct stat st;
    // False for a missing path too, which is how a test shows that nothing was created.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The archive dir/name signed in dir/qev.sig, as the packager lists it.
void listArchive(const std::string &dir, const std::string &name)
{
    // A test that replaces an archive and still wants it accepted has to call this again, because
    // the earlier entry was made from the old content. The "unsigned" rows below rely on that by
    // leaving the call out.
    oracleListIn(dir + "/qev.sig", dir + "/" + name);
}

// lib64.tar.gz (lib64/cqev64: the fixture, unless told otherwise) and
// bin.tar.gz (bin/QEV.pm) into dir, made in a plain staging directory, and
// listed in its qev.sig.
void makeArchives(const Installation &inst, const std::string &dir, bool withWrapper = true)
{
    // Staged beside the installation and not inside it, so that a lib64 or bin found there later
    // can only come from unpacking.
    const std::string stage = inst.top() + "/stage";
    makeDirs(stage + "/lib64");
    makeDirs(stage + "/bin");
    // The other file keeps lib64 present in the archive, so unpacking still succeeds and the start
    // fails only when the wrapper is looked for.
    if (withWrapper)
        copyFile(kFixture, stage + "/lib64/cqev64", 0755);
    else
        writeFile(stage + "/lib64/other", "x");
    writeFile(stage + "/bin/QEV.pm", "1;\n");
    // The commands contain only the staging path. The target directory goes through copyFile()
    // alone, so an installation name full of shell characters never reaches this shell.
    shell("tar -C '" + stage + "' -czf '" + stage + "/lib64.tar.gz' lib64");
    shell("tar -C '" + stage + "' -czf '" + stage + "/bin.tar.gz' bin");
    copyFile(stage + "/lib64.tar.gz", dir + "/lib64.tar.gz", 0644);
    copyFile(stage + "/bin.tar.gz", dir + "/bin.tar.gz", 0644);
    // Listed after the copy, because the entry is made from the file that lies in dir.
    listArchive(dir, "lib64.tar.gz");
    listArchive(dir, "bin.tar.gz");
}

// Every remote run writes below /opt/qev-remote when it exists, hence the
// private /opt.
class RemoteLauncher : public PrivateOptTest {
protected:
    void SetUp() override
    {
        // The skip returns from SetUp() before the base class prepares its private /opt, and the
        // test body does not run.
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: the launcher refuses others without --unpriv";
        PrivateOptTest::SetUp();
    }
};

// createOpt() is not called here, so /opt/qev-remote is missing. The start has to succeed all the
// same, with a single line of complaint as its whole output.
TEST_F(RemoteLauncher, UnpacksAndHandsOverWithoutOptDirectory)
{
    Installation inst("inst", false);
    makeArchives(inst, inst.dir());
    const std::string launcher = inst.place("cqev-remote", kCqevRemote);
    const std::string rec = "QEV_FIXTURE_RECORD=" + inst.recordPath();
    // LANG=C is an entry the launcher has no need of. Comparing the whole vector shows that the
    // environment is handed on in its order, with the launch note appended last.
    const Strings env = {"PATH=/usr/bin:/bin", rec, "LANG=C"};

    for (int run = 0; run < 2; ++run) { // the second unpacks over the first
        ChildResult r = inst.run({launcher, "x"}, env);
        ASSERT_EQ(r.exitStatus, 0) << run << "\n" << r.out << r.err;
        EXPECT_EQ(r.out, "!launcher-remote: unable to initialize status file.\n");
        FixtureRecord got = inst.record();
        // The start time cannot be known beforehand, so it is taken from the record itself. A
        // record without the argument still fails, since the expected vector contains
        // "--starttime=" in any case.
        EXPECT_EQ(got.args, expectedArgs(inst.resolved(), inst.workResolved(), startTimeOf(got), {"x"}));
        Strings handed = env;
        handed.push_back(launchNote(got, "cqev-remote", "remote", inst.workResolved()));
        EXPECT_EQ(got.env, handed);
        // The launcher starts in work() and the wrapper in the installation; the directory the
        // user came from survives only in --localCmdDir= and the launch note.
        EXPECT_EQ(got.cwd, canonical(inst.dir()));
        EXPECT_TRUE(fileExists(inst.dir() + "/bin/QEV.pm"));
        // Status lines stay off, yet the file below the installation is made.
        EXPECT_EQ(readFile(statusPath(inst.dir())), "");
        EXPECT_TRUE(hasDescriptorTo(got, statusPath(canonical(inst.dir()))))
            << "the status file stays open across the exec";
        EXPECT_FALSE(hasDescriptorTo(got, canonical(inst.dir()) + "/qev.sig"));
        // Without this, a second run that never reached the wrapper would be judged by the record
        // of the first.
        unlink(inst.recordPath().c_str());
    }
    EXPECT_FALSE(isDirectory(kOptBase)) << "nothing is created below /opt";
}

// Follows one successful start through both status files. The -dd trace lists four writes: the
// first goes below /opt, the other three below the installation.
TEST_F(RemoteLauncher, StatusLinesGoFirstBelowOptThenBelowTheInstallation)
{
    createOpt();
    Installation inst("inst", false);
    makeArchives(inst, inst.dir());
    const std::string launcher = inst.place("cqev-remote", kCqevRemote);
    // -dd makes the launcher print its trace, and it is still passed on to the wrapper as a user
    // argument.
    ChildResult r = inst.run({launcher, "-dd"});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    FixtureRecord got = inst.record();
    const std::string res = inst.resolved();
    // A status message carries its own newline and the trace adds ".\n" after it, hence the lines
    // that hold a lone dot.
    EXPECT_EQ(r.out,
              "!launcher startup: " + startTimeOf(got) + "\n" +
                  "!launcher: localCmdDir (path qev invoked from) " + inst.workResolved() + ".\n" +
                  "!launcher: write to status file: launcher: determine base path.\n.\n" +
                  "!launcher: Path to qev - " + res + ".\n" +
                  "!launcher: binPath - " + res + "lib64.\n" +
                  "!launcher: write to status file: launcher: verify file signatures.\n.\n" +
                  "!launcher: write to status file: launcher: Extracting lib, bin folders.\n.\n" +
                  "!launcher: write to status file: !launcher: initialization complete -- start Wrapper.\n.\n");
    // Each write replaces the line before it. Three lines went to the installation's file, yet
    // only the last is found there, so the content tells how far a start got.
    EXPECT_EQ(readFile(kOptStatus), "launcher: determine base path.\n");
    EXPECT_EQ(readFile(statusPath(inst.dir())),
              "!launcher: initialization complete -- start Wrapper.\n");
    EXPECT_TRUE(hasDescriptorTo(got, statusPath(canonical(inst.dir()))));
    EXPECT_FALSE(hasDescriptorTo(got, kOptStatus)) << "the first status file is closed";
    EXPECT_EQ(got.args, expectedArgs(res, inst.workResolved(), startTimeOf(got), {"-dd"}))
        << "no argument names the mode";
}

// One failing start. The archives are complete and listed when setup runs, so a row describes only
// what it spoils. The launcher is copied in afterwards, always under the name cqev-remote.
struct RemoteFailureRow {
    // Not only a label: a text containing "no wrapper" makes the test build the library archive
    // without lib64/cqev64.
    const char *what;
    const char *const *launcher; // &kCqevRemote or &kCqev, started as cqev-remote
    std::function<void(const Installation &)> setup;
    const char *out;             // "$INST": the resolved installation directory
    const char *instStatus;      // the installation's status file afterwards; null: refused before
                                 // anything was made inside it, the line went below /opt
    int exitStatus;
    const char *absent = nullptr;  // inside the installation: not unpacked
    const char *present = nullptr; // inside the installation: unpacked before the failure, and kept
};

// The library is handled before the bin archive, which is why a bad bin archive can leave lib64 in
// place. A failed library extraction writes no status line of its own, so "Extracting lib, bin
// folders" remains, while a failed bin extraction replaces it. Rows about the owner or mode of an
// archive are refused earlier, before the installation gets a status file.
const RemoteFailureRow kRemoteFailureRows[] = {
    {"signed library archive that is no gzip", &kCqevRemote,
     [](const Installation &i) {
         writeFile(i.dir() + "/lib64.tar.gz", "not gzip");
         listArchive(i.dir(), "lib64.tar.gz");
     },
     "QEV Error: launcher - library extraction failed. Exiting.\n",
     "launcher: Extracting lib, bin folders.\n", 1, "bin"},
    {"signed bin archive that is no gzip: the library stays unpacked", &kCqevRemote,
     [](const Installation &i) {
         writeFile(i.dir() + "/bin.tar.gz", "not gzip");
         listArchive(i.dir(), "bin.tar.gz");
     },
     "QEV Error: launcher - bin extraction failed. Exiting.\n",
     "Error: launcher - Error extracting bin folder.\n", 1, nullptr, "lib64/cqev64"},
    {"unsigned library archive", &kCqevRemote,
     [](const Installation &i) { writeFile(i.dir() + "/lib64.tar.gz", "not gzip"); },
     "QEV Error: launcher - lib64.tar.gz is not signed. Exiting.\n",
     "Error: launcher - lib64.tar.gz is not signed.\n", 1},
    {"unsigned bin archive: the library is in place already", &kCqevRemote,
     [](const Installation &i) { writeFile(i.dir() + "/bin.tar.gz", "not gzip"); },
     "QEV Error: launcher - bin.tar.gz is not signed. Exiting.\n",
     "Error: launcher - bin.tar.gz is not signed.\n", 1},
    {"library archive writable by the group", &kCqevRemote,
     [](const Installation &i) { chmod((i.dir() + "/lib64.tar.gz").c_str(), 0664); },
     "QEV Error: launcher - $INSTlib64.tar.gz is writable by its group. Exiting.\n", nullptr, 1},
    {"bin archive owned by another user", &kCqevRemote,
     [](const Installation &i) { ASSERT_EQ(chown((i.dir() + "/bin.tar.gz").c_str(), 65534, 65534), 0); },
     "QEV Error: launcher - $INSTbin.tar.gz is not owned by root. Exiting.\n", nullptr, 1},
    {"library archive is a FIFO: refused, not waited on", &kCqevRemote,
     [](const Installation &i) {
         // The name has to be free first, since mkfifo() fails on an existing file.
         unlink((i.dir() + "/lib64.tar.gz").c_str());
         ASSERT_EQ(mkfifo((i.dir() + "/lib64.tar.gz").c_str(), 0644), 0);
     },
     "QEV Error: launcher - library extraction failed. Exiting.\n",
     "launcher: Extracting lib, bin folders.\n", 1},
    {"lock file planted as a link", &kCqevRemote,
     [](const Installation &i) {
         // The link's target does not exist, so opening the lock through the link with O_CREAT
         // would create it. The test looks for that file afterwards.
         ASSERT_EQ(symlink((i.top() + "/victim").c_str(), (i.dir() + "/.cqev-remote.lock").c_str()), 0);
     },
     "QEV Error: launcher - cannot lock $INST.cqev-remote.lock: Too many levels of symbolic links. Exiting.\n",
     "Error: launcher - cannot lock the installation.\n", 1},
    {"missing bin archive", &kCqevRemote,
     [](const Installation &i) { unlink((i.dir() + "/bin.tar.gz").c_str()); },
     "QEV Error: launcher - bin extraction failed. Exiting.\n",
     "Error: launcher - Error extracting bin folder.\n", 1},
    {"short qev.sig: loaded before any archive is looked at", &kCqevRemote,
     [](const Installation &i) { writeFile(i.dir() + "/qev.sig", std::string(kSigFile) + "0"); },
     "QEV Error: launcher - error short read on qev.sig file. Please reinstall QEV. Exiting.\n",
     "Error short read on qev.sig file.\n", 1},
    {"missing qev.sig", &kCqevRemote,
     [](const Installation &i) { unlink((i.dir() + "/qev.sig").c_str()); },
     "QEV Error: launcher - unable to open qev signature file: $INST/qev.sig: No such file or "
     "directory. Please reinstall QEV. Exiting.\n",
     "Error unable to open qev signature file.\n", 1},
    {"no wrapper in the archive: a refusal naming it", &kCqevRemote, [](const Installation &) {},
     "QEV Error: launcher - cannot start the wrapper $INSTlib64/cqev64: No such file or directory. Exiting.\n",
     "Error: launcher - cannot start the wrapper.\n", 1},
    {"cqev in remote mode unpacks nothing: no Extracting line left over", &kCqev,
     [](const Installation &i) {
         writeFile(i.dir() + "/lib64.tar.gz", "not gzip");
         writeFile(i.dir() + "/qev.sig", std::string(kSigFile) + "0");
     },
     "QEV Error: launcher - error short read on qev.sig file. Please reinstall QEV. Exiting.\n",
     "Error short read on qev.sig file.\n", 1},
};

void PrintTo(const RemoteFailureRow &c, std::ostream *os)
{
    *os << c.what;
}

// Takes the root check and the private /opt from RemoteLauncher and adds the row as a parameter.
class RemoteLauncherFailure : public RemoteLauncher,
                              public ::testing::WithParamInterface<RemoteFailureRow> {};

// Checks the exit status, the whole output and both status files for a row, then that the wrapper
// did not run and that the archives kept their bytes.
TEST_P(RemoteLauncherFailure, MessageAndStatusFile)
{
    const RemoteFailureRow &c = GetParam();
    createOpt();
    Installation inst("inst", false);
    const bool wrapperInArchive = std::string(c.what).find("no wrapper") == std::string::npos;
    makeArchives(inst, inst.dir(), wrapperInArchive);
    // Has to come after makeArchives(), which would overwrite the row's changes, and before the
    // archives are read for the later comparison.
    c.setup(inst);
    // A failed start loses nothing: every archive stays as it was.
    std::vector<std::pair<std::string, std::string>> archives;
    // Regular files only: opening a FIFO for reading would wait for a writer.
    for (const char *name : {"lib64.tar.gz", "bin.tar.gz"})
        if (S_ISREG(modeOf(inst.dir() + "/" + name)))
            archives.emplace_back(name, readFile(inst.dir() + "/" + name));
    // The name decides the mode. "/cqev-remote" is 12 characters long, which puts the slash where
    // remote mode is recognised, even when the program copied here is cqev.
    const std::string launcher = inst.place("cqev-remote", *c.launcher);
    ChildResult r = inst.run({launcher});
    EXPECT_EQ(r.exitStatus, c.exitStatus) << c.what;
    std::string out = c.out;
    // The resolved directory ends in "/", so "$INSTlib64.tar.gz" becomes ".../inst/lib64.tar.gz"
    // and "$INST/qev.sig" becomes ".../inst//qev.sig", just as the launcher prints it. Each pass
    // removes one "$INST", and the loop ends when none is left.
    for (size_t at; (at = out.find("$INST")) != std::string::npos;)
        out.replace(at, 5, inst.resolved());
    EXPECT_EQ(r.out, out) << c.what << "\n" << r.err;
    // Null means the start was refused while the file below /opt was still in use, so the results
    // directory must not exist in the installation at all.
    if (c.instStatus == nullptr) {
        EXPECT_FALSE(fileExists(inst.dir() + "/qev-remote-results")) << c.what << ": made inside the installation";
        EXPECT_EQ(readFile(kOptStatus), "Error: launcher - installation not trusted.\n") << c.what;
    } else {
        EXPECT_EQ(readFile(statusPath(inst.dir())), c.instStatus) << c.what;
        EXPECT_EQ(readFile(kOptStatus), "launcher: determine base path.\n") << c.what;
    }
    EXPECT_FALSE(inst.record().ran) << c.what;
    EXPECT_FALSE(fileExists(inst.top() + "/victim")) << c.what << ": a planted link was followed";
    for (const auto &a : archives)
        EXPECT_EQ(readFile(inst.dir() + "/" + a.first), a.second) << c.what << ": " << a.first << " changed";
    if (c.absent != nullptr) {
        EXPECT_FALSE(fileExists(inst.dir() + "/" + c.absent)) << c.what << ": " << c.absent << " unpacked";
    }
    if (c.present != nullptr) {
        EXPECT_TRUE(fileExists(inst.dir() + "/" + c.present)) << c.what << ": " << c.present << " gone";
    }
}

INSTANTIATE_TEST_SUITE_P(RemoteRows, RemoteLauncherFailure, ::testing::ValuesIn(kRemoteFailureRows));

TEST_F(RemoteLauncher, StagingLeftByAKilledStartIsRemoved)
{
    Installation inst("inst", false);
    makeArchives(inst, inst.dir());
    // Bears the prefix that stagesIn() counts, with an ending like that of a temporary directory,
    // so the launcher takes it for its own leftover.
    const std::string stale = inst.dir() + "/.cqev-unpack-Ab12Cd";
    // A nested directory with a read-only file in it: removing the leftover takes a walk through
    // the tree, not a single rmdir().
    makeDirs(stale + "/lib64/sub");
    writeFile(stale + "/lib64/sub/x.so", "x", 0444);
    ChildResult r = inst.run({inst.place("cqev-remote", kCqevRemote)});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_FALSE(fileExists(stale));
    EXPECT_TRUE(fileExists(inst.dir() + "/lib64/cqev64"));
}

// No archives are made, since the path is refused before any would be opened. The installation's
// own status file is not created either, so the reason is found only below /opt.
TEST_F(RemoteLauncher, SpaceInPathIsReportedBelowOpt)
{
    createOpt();
    Installation inst("my inst");
    const std::string launcher = inst.place("cqev-remote", kCqevRemote);
    ChildResult r = inst.run({launcher});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "\n QEV Error: launcher - path = " + inst.resolved() +
                         "\n  Spaces in path to QEV application are not supported on this platform.\n"
                         "  Please move installation to path without embedded spaces. Exiting.\n\n");
    EXPECT_EQ(readFile(kOptStatus), "Error: launcher - Spaces in path are not supported.\n");
    EXPECT_FALSE(fileExists(inst.dir() + "/qev-remote-results"));
}

TEST_F(RemoteLauncher, NonRootIsRefusedBeforeAnyStatusFile)
{
    // The test itself runs as root, and only the launcher is started as the test user, through the
    // last argument of run().
    if (!canDropPrivileges())
        GTEST_SKIP() << "needs root to run as the unprivileged test user";
    createOpt();
    chmod(kOptBase, 0777); // so that only the refusal can keep a status file away
    Installation inst;
    const std::string launcher = inst.place("cqev-remote", kCqevRemote);
    ChildResult r = inst.run({launcher}, inst.baseEnv(), "", true);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "QEV Error: You must run qev / cqev as root, or via sudo! Exiting.\n");
    EXPECT_FALSE(fileExists(std::string(kOptBase) + "/qev-remote-results"));
}

// "/abcd/launch" is 12 characters long, so the slash before abcd stands 12 from the end, while the
// places 5 and 4 from the end hold "a" and "u". That selects remote mode and makes the directory
// above abcd the installation. The program is cqev, which unpacks nothing, so the wrapper staged
// by the constructor is used.
TEST_F(RemoteLauncher, SlashTwelveFromTheEndSelectsRemoteMode)
{
    Installation inst;
    makeDirs(inst.dir() + "/abcd");
    const std::string launcher = inst.place("abcd/launch", kCqev);
    ChildResult r = inst.run({launcher});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "!launcher-remote: unable to initialize status file.\n");
    FixtureRecord got = inst.record();
    EXPECT_EQ(got.args, expectedArgs(inst.resolved(), inst.workResolved(), startTimeOf(got), {}));
    EXPECT_EQ(got.cwd, canonical(inst.dir()));
    EXPECT_TRUE(fileExists(statusPath(inst.dir())));
}

TEST_F(RemoteLauncher, ShellSpecialInstallationPathIsOneLiteralWord)
{
    // ${IFS} takes the place of blanks, which the launcher refuses in a path. Pasted into a
    // command, the name would run touch; $(...) and the backquotes would do so even inside double
    // quotes.
    const std::string name = "i;touch${IFS}p1;$(touch${IFS}p2)`touch${IFS}p3`'q'(r)&p4|<x>";
    Installation inst(name, false);
    makeArchives(inst, inst.dir());
    const std::string launcher = inst.place("cqev-remote", kCqevRemote);
    ChildResult r = inst.run({launcher});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    // The path has to arrive whole as one argument; at() throws if the fixture recorded none.
    EXPECT_EQ(inst.record().args.at(0), inst.resolved() + "lib64/cqev64");
    EXPECT_TRUE(fileExists(inst.dir() + "/bin/QEV.pm"));
    // The directories where a stray command could have left its file: where the launcher started,
    // the two above and beside it, and the root.
    for (const std::string &where : {inst.work(), inst.top(), inst.dir(), std::string("/")}) {
        DIR *d = opendir(where.c_str());
        ASSERT_NE(d, nullptr);
        while (struct dirent *e = readdir(d)) {
            const std::string n = e->d_name;
            EXPECT_TRUE(n != "p1" && n != "p2" && n != "p3" && n != "p4" && n != "x")
                << "the path ran as a command: " << where << "/" << n;
        }
        closedir(d);
    }
}

// The status file is a link to a file outside the installation. The start goes on without a status
// file, and the target keeps its content and is not open in the wrapper.
TEST_F(RemoteLauncher, StatusFileLinkIsNotFollowed)
{
    Installation inst("inst", false);
    makeArchives(inst, inst.dir());
    const std::string logs = inst.dir() + "/qev-remote-results/ApplicationLogs";
    makeDirs(logs);
    const std::string victim = inst.top() + "/victim";
    writeFile(victim, "precious\n");
    ASSERT_EQ(symlink(victim.c_str(), (logs + "/status.txt").c_str()), 0);
    ChildResult r = inst.run({inst.place("cqev-remote", kCqevRemote)});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_TRUE(inst.record().ran);
    EXPECT_EQ(readFile(victim), "precious\n");
    // Descriptors are recorded under resolved names, so the target has to be resolved as well.
    EXPECT_FALSE(hasDescriptorTo(inst.record(), canonical(victim)));
}

// open() returns the lowest free number. With 0, 1 and 2 closed, the status file could become
// standard output or standard error and collect whatever the wrapper prints; the launcher has to
// fill these three with /dev/null first.
TEST_F(RemoteLauncher, ClosedStandardStreamsNeverReceiveTheStatusFile)
{
    Installation inst("inst", false);
    makeArchives(inst, inst.dir());
    const std::string launcher = inst.place("cqev-remote", kCqevRemote);
    const Strings env = inst.baseEnv();
    // Done by hand because the streams have to be closed right before the exec. Nothing can be
    // printed after that, so the checks rest on the exit status and the record.
    ChildResult r = runInChild([&] {
        if (chdir(inst.work().c_str()) != 0)
            _exit(126);
        close(0);
        close(1);
        close(2);
        std::vector<char *> envp;
        for (const std::string &e : env)
            envp.push_back(const_cast<char *>(e.c_str()));
        envp.push_back(nullptr);
        char *argv[] = {const_cast<char *>(launcher.c_str()), nullptr};
        execve(launcher.c_str(), argv, envp.data());
        // Reached only if execve() fails. _exit() leaves out the exit handlers and buffers
        // inherited from the test process.
        _exit(127);
    });
    ASSERT_EQ(r.exitStatus, 0);
    FixtureRecord got = inst.record();
    ASSERT_TRUE(got.ran);
    // A descriptor missing from the map reads as an empty string here and fails the comparison.
    for (int fd = 0; fd <= 2; ++fd)
        EXPECT_EQ(got.fds[fd], "/dev/null") << fd;
    EXPECT_TRUE(hasDescriptorTo(got, statusPath(canonical(inst.dir()))));
}

// Entries of dir left by an unpacking: none once a start has ended.
int stagesIn(const std::string &dir)
{
    int n = 0;
    DIR *d = opendir(dir.c_str());
    while (d != nullptr) {
        struct dirent *e = readdir(d);
        if (e == nullptr)
            break;
        // 13 is the length of ".cqev-unpack-", so whatever follows the prefix is ignored; a match
        // adds 1.
        n += strncmp(e->d_name, ".cqev-unpack-", 13) == 0;
    }
    if (d != nullptr)
        closedir(d);
    return n;
}

// A library archive whose tree reaches 2,040 levels of directories (a path
// of 4,088 characters, which tar takes), with leaf at the bottom.
TEST_F(RemoteLauncher, DeepArchiveNeitherCrashesNorLeavesAnythingBehind)
{
    // The same deep tree twice, differing only in the mode of the file at the bottom: once it has
    // to install, once it has to be refused without leaving its staging directory.
    struct {
        const char *what;
        unsigned leafMode;
        int exitStatus;
        const char *out;
        const char *err; // on standard error
    } cases[] = {
        {"sound: installed, then exchanged and removed by the next start", 0644, 0, "", ""},
        {"a setuid program at the bottom: refused", 04755, 1,
         "!launcher-remote: unable to initialize status file.\n"
         "QEV Error: launcher - library extraction failed. Exiting.\n",
         "/su is setuid or setgid.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Installation inst("inst", false);
        makeArchives(inst, inst.dir());
        // lib64 is the first level and the loop adds 2,039 more. With the installation's path in
        // front, the name at the bottom exceeds Linux's PATH_MAX of 4,096, so no single call can
        // reach it by its absolute path.
        std::string deep = "lib64";
        for (int i = 1; i < 2040; ++i)
            deep += "/a";
        const std::string stage = inst.top() + "/stage";
        // The cd keeps the long path relative and short enough for mkdir. The mode is spelled
        // digit by digit: 04755 gives 4, 7, 5, 5 and 0644 gives 0, 6, 4, 4. The fixture from
        // makeArchives() is still in lib64, so the new archive contains a wrapper too.
        shell("cd '" + stage + "' && mkdir -p " + deep + " && : > " + deep + "/su && chmod " +
              std::to_string(c.leafMode >> 9) + std::to_string((c.leafMode >> 6) & 7) +
              std::to_string((c.leafMode >> 3) & 7) + std::to_string(c.leafMode & 7) + " " + deep +
              "/su && tar -czf lib64.tar.gz lib64");
        copyFile(stage + "/lib64.tar.gz", inst.dir() + "/lib64.tar.gz", 0644);
        // The archive was replaced, so it needs a new entry, or it would be refused as unsigned
        // before its content mattered.
        listArchive(inst.dir(), "lib64.tar.gz");
        const std::string launcher = inst.place("cqev-remote", kCqevRemote);
        // The sound tree needs two starts: the first installs it, the second has to swap it out
        // and delete it at its full depth. A refusal is complete after one.
        for (int run = 0; run < (c.exitStatus == 0 ? 2 : 1); ++run) {
            ChildResult r = inst.run({launcher});
            // A crash, such as a stack used up by recursion over the levels, would show as a
            // signal and not as an exit status.
            EXPECT_EQ(r.termSignal, 0) << run;
            EXPECT_EQ(r.exitStatus, c.exitStatus) << run << "\n" << r.out << r.err;
            if (c.exitStatus == 0) {
                EXPECT_TRUE(inst.record().ran) << run;
            } else {
                EXPECT_EQ(r.out, c.out);
                // Only the end of the message is compared, because the path before it runs to
                // thousands of characters; the failure text is cut for the same reason.
                EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err.substr(0, 200);
            }
            EXPECT_EQ(stagesIn(inst.dir()), 0) << run;
            unlink(inst.recordPath().c_str());
        }
    }
}

// The child of parent that runs tar, or 0.
pid_t tarChildOf(pid_t parent)
{
    pid_t found = 0;
    DIR *d = opendir("/proc");
    while (d != nullptr && found == 0) {
        struct dirent *e = readdir(d);
        if (e == nullptr)
            break;
        const std::string stat = "/proc/" + std::string(e->d_name) + "/stat";
        std::string text;
        // A process can end between readdir() and the read, and not every entry of /proc is a
        // process. Both are passed over.
        try {
            text = readFile(stat);
        } catch (...) {
            continue;
        }
        // The program name stands in parentheses and may itself contain ")", so the last one is
        // taken. From "812 (tar) S 805 ..." the scan after it reads state S and parent 805.
        const size_t close = text.rfind(')');
        const size_t open = text.find('(');
        if (close == std::string::npos || open == std::string::npos)
            continue;
        int ppid = 0;
        char state = 0;
        if (sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent &&
            text.substr(open + 1, close - open - 1) == "tar")
            found = atoi(e->d_name);
    }
    if (d != nullptr)
        closedir(d);
    return found;
}

// cqev-remote killed with -9 while it unpacks: gzip (a stand-in bound over
// the system's in a mount namespace of the test's own, which waits on a FIFO
// before it runs the real gzip) and tar go with it, and the next start
// unpacks whole. The child is a subreaper, so the orphaned tools are its own.
TEST_F(RemoteLauncher, KilledStartTakesItsToolsAlongAndTheNextStartSucceeds)
{
    // Tried in a child, so that the test process keeps its own mount namespace.
    ChildResult probe = runInChild([] { _exit(unshare(CLONE_NEWNS) == 0 ? 0 : 1); });
    if (probe.exitStatus != 0)
        GTEST_SKIP() << "no private mount namespace here (unshare -m)";
    char *gzip = findtool("gzip", nullptr);
    ASSERT_NE(gzip, nullptr);
    const std::string systemGzip = canonical(gzip);
    free(gzip);
    Installation inst("inst", false);
    makeArchives(inst, inst.dir());
    const std::string launcher = inst.place("cqev-remote", kCqevRemote);
    const std::string hold = inst.top() + "/hold", pidfile = inst.top() + "/gzip.pid";
    copyFile(systemGzip, inst.top() + "/gzip-real", 0755);
    // The pid is written to a second name and moved into place, so the waiting test never reads a
    // half-written file. The final exec keeps the process, so the pid stays right for the real
    // gzip. Once the FIFO is gone, the script passes straight on to it.
    writeFile(inst.top() + "/gzip-standin",
              "#!/bin/sh\nif [ -p '" + hold + "' ]; then echo $$ > '" + pidfile + ".new' && mv '" + pidfile +
                  ".new' '" + pidfile + "'; read x < '" + hold + "'; fi\nexec '" + inst.top() +
                  "/gzip-real' \"$@\"\n",
              0755);
    ASSERT_EQ(mkfifo(hold.c_str(), 0600), 0);
    const std::string lock = canonical(inst.dir()) + "/.cqev-remote.lock";
    const std::string status = statusPath(canonical(inst.dir()));

    // Runs in a child because it changes its mount namespace and adopts orphans. Its findings are
    // printed, not asserted, and the parent compares the whole text at the end; an early return
    // leaves a "setup=" line that shows up in that comparison.
    ChildResult c = runInChild([&] {
        // The order matters: first a namespace of its own, then all mounts made private, and only
        // then the bind, which therefore stays invisible to the rest of the system.
        if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0 || unshare(CLONE_NEWNS) != 0 ||
            mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount((inst.top() + "/gzip-standin").c_str(), systemGzip.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            printf("setup=%s\n", strerror(errno));
            return;
        }
        const std::string rec = "QEV_FIXTURE_RECORD=" + inst.recordPath();
        // Forked here instead of through run(), because the pid is needed to find the tools and to
        // kill the launcher halfway.
        pid_t start = fork();
        if (start == 0) {
            // Keeps the launcher's output out of the text that the parent compares.
            int null = open("/dev/null", O_RDWR);
            if (null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 || chdir(inst.work().c_str()) != 0)
                _exit(126);
            char *argv[] = {const_cast<char *>(launcher.c_str()), nullptr};
            char *envp[] = {const_cast<char *>("PATH=/usr/bin:/bin"), const_cast<char *>(rec.c_str()), nullptr};
            execve(launcher.c_str(), argv, envp);
            _exit(127);
        }
        pid_t gz = 0, tr = 0;
        // Waits at most 3,000 times 10 ms, about 30 seconds, until both tools are seen. gzip then
        // sits on the FIFO, so the unpacking cannot finish before the kill.
        for (int i = 0; i < 3000 && (gz == 0 || tr == 0); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (gz == 0 && fileExists(pidfile))
                gz = atoi(readFile(pidfile).c_str());
            if (tr == 0)
                tr = tarChildOf(start);
        }
        if (gz <= 0 || tr <= 0) {
            kill(start, SIGKILL);
            printf("setup=the tools never started\n");
            return;
        }
        // Asked while the processes are alive, since their descriptors vanish with them. The tools
        // are expected to have the lock file open but not the status file.
        printf("gzip holds the lock=%d\ntar holds the lock=%d\n", holdsDescriptorTo(gz, lock),
               holdsDescriptorTo(tr, lock));
        // The start holds the status file open for its wrapper; its tools never get it.
        printf("start holds the status file=%d\ngzip holds it=%d\ntar holds it=%d\n",
               holdsDescriptorTo(start, status), holdsDescriptorTo(gz, status), holdsDescriptorTo(tr, status));
        // SIGKILL cannot be caught, so the launcher gets no chance to stop its tools or clear its
        // staging directory. The first has to happen without it, the second falls to the next
        // start.
        kill(start, SIGKILL);
        (void)waitpid(start, nullptr, 0);
        // Comes after the launcher is reaped: by then its orphaned tools have this process as
        // their parent.
        printf("gzip=%s\ntar=%s\n", endOf(gz).c_str(), endOf(tr).c_str());
        unlink(hold.c_str()); // the next start's gzip runs at once
        ChildResult next = inst.run({launcher});
        printf("next=%d ran=%d left aside=%d\n", next.exitStatus, inst.record().ran, stagesIn(inst.dir()));
        printf("bin=%d\n", fileExists(inst.dir() + "/bin/QEV.pm"));
    });
    ASSERT_EQ(c.exitStatus, 0) << c.out << c.err;
    EXPECT_EQ(c.out, "gzip holds the lock=1\ntar holds the lock=1\n"
                     "start holds the status file=1\ngzip holds it=0\ntar holds it=0\ngzip=killed\ntar=killed\n"
                     "next=0 ran=1 left aside=0\nbin=1\n")
        << c.err;
}

} // namespace
