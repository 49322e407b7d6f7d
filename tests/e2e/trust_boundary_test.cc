// The trust boundary, end to end through the built programs: whoever may
// only start the chain (through sudo, or as a remote caller with an
// environment of their own) must not make it run their code as root, hang
// it, or make it write where they choose.
#include "app_record.h"
#include "chain_support.h"
#include "files.h"
#include "oracle.h"
#include "private_opt_test.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// kPath is the environment most runs start with. kForcedPath ends in a colon because the caller's
// own PATH follows it: with kPath the application is expected to see the forced directories and
// then /usr/bin:/bin.
const char *const kPath = "PATH=/usr/bin:/bin";
const char *const kForcedPath = "PATH=/bin:/usr/bin:/sbin:/usr/sbin:/usr/ccs/bin:";

using Installation = RecordingInstallation;

// lchown changes a symbolic link itself. With chown, giving away a user's link to the launcher
// would give away the launcher it points to. A failed assertion leaves just this function, so
// callers that depend on the change must test HasFatalFailure.
void giveToNobody(const std::string &path)
{
    struct passwd *pw = nobody();
    ASSERT_NE(pw, nullptr);
    ASSERT_EQ(lchown(path.c_str(), pw->pw_uid, pw->pw_gid), 0) << path;
}

// A run that would hang without the guards is ended after half a minute,
// so that the test fails rather than the suite stalls.
ChildResult runBounded(const std::string &program, const std::vector<std::string> &args,
                       const std::vector<std::string> &env, const std::string &cwd)
{
    // exe is the file to run and argv[0] merely its name. KILL cannot be caught or ignored, so a
    // process stuck opening a FIFO ends too, and its status then differs from the 0 or 1 the tests
    // expect.
    ProgramRun p;
    p.exe = "/usr/bin/timeout";
    p.argv = {"timeout", "-s", "KILL", "30", program};
    p.argv.insert(p.argv.end(), args.begin(), args.end());
    p.env = env;
    p.cwd = cwd;
    return runProgram(p);
}

// With the tag "launcher", the path /a/lib64 and the reason "is writable by its group" this gives
// "QEV Error: launcher - /a/lib64 is writable by its group. Exiting." and a newline. Tests compare
// whole outputs with it, so the wording must match the programs exactly.
std::string refusal(const char *tag, const std::string &path, const std::string &reason)
{
    return std::string("QEV Error: ") + tag + " - " + path + " " + reason + ". Exiting.\n";
}

// Another user's process that calls flipOnce as fast as it can until it is
// killed, or ends with status 1 once flipOnce fails.
pid_t startFlipper(const std::function<bool()> &flipOnce)
{
    const pid_t flipper = fork();
    if (flipper < 0)
        throw std::runtime_error("cannot fork the flipper");
    if (flipper == 0) {
        dropPrivileges();
        while (flipOnce()) {
        }
        _exit(1);
    }
    return flipper;
}

struct RaceOutcome {
    int unexpected = 0;    // starts that did not end in one of the refusals
    std::string first;     // how the first of them ended
    bool flipperKilled = false; // false: the flipper had stopped by itself
};

// Starts the chain runs times while the flipper runs, then kills it: every
// start should end with exit status 1 and one of the refusals expected.
RaceOutcome startsDuringFlips(pid_t flipper, int runs, const std::function<ChildResult()> &start,
                              const std::vector<std::string> &expected)
{
    RaceOutcome race;
    for (int run = 0; run < runs; ++run) {
        ChildResult r = start();
        if (r.exitStatus != 1 || std::find(expected.begin(), expected.end(), r.out) == expected.end()) {
            if (race.unexpected++ == 0)
                race.first = "status " + std::to_string(r.exitStatus) + ": " + r.out + r.err;
        }
    }
    (void)kill(flipper, SIGKILL); // it runs until killed; waitpid says whether it did
    int status = 0;
    (void)waitpid(flipper, &status, 0);
    race.flipperKilled = WIFSIGNALED(status);
    return race;
}

} // namespace

TEST(TrustBoundary, UntrustedInstallationIsRefusedBeforeItIsUsed)
{
    if (getuid() != 0)
        GTEST_SKIP() << "the installation is checked for root only";
    ASSERT_NE(nobody(), nullptr) << "no user nobody";
    // spoil breaks one thing in a fresh installation; path is called afterwards and gives the name
    // expected in the refusal, which for a link is where it leads. spoil returns nothing because
    // the ASSERT macros need a void function.
    struct Row {
        const char *name;
        std::function<void(const Installation &)> spoil;
        std::function<std::string(const Installation &)> path; // the one the message names
        const char *reason;
    };
    // The modes are chosen so that one reason applies: 0775 adds write permission for the group
    // alone, while 0757 and 01757 add it for others and leave the group without. The last of these
    // also shows that the sticky bit excuses nothing.
    const Row rows[] = {
        {"group-writable lib64 in a root-owned tree",
         [](const Installation &i) { ASSERT_EQ(chmod((i.dir + "/lib64").c_str(), 0775), 0); },
         [](const Installation &i) { return i.real + "/lib64"; }, "is writable by its group"},
        {"cqev64 writable by others",
         [](const Installation &i) { ASSERT_EQ(chmod((i.dir + "/lib64/cqev64").c_str(), 0757), 0); },
         [](const Installation &i) { return i.real + "/lib64/cqev64"; }, "is writable by others"},
        {"bin writable by others, sticky or not",
         [](const Installation &i) { ASSERT_EQ(chmod((i.dir + "/bin").c_str(), 01757), 0); },
         [](const Installation &i) { return i.real + "/bin"; }, "is writable by others"},
        {"libqev.so of another user",
         [](const Installation &i) { giveToNobody(i.dir + "/lib64/libqev.so"); },
         [](const Installation &i) { return i.real + "/lib64/libqev.so"; }, "is not owned by root"},
        {"an installation under /tmp owned by another user",
         [](const Installation &i) { giveToNobody(i.dir); }, [](const Installation &i) { return i.real; },
         "is not owned by root"},
        {"a FIFO as qev.sig",
         [](const Installation &i) {
             // Opening a FIFO for reading blocks until a writer comes, so a program that opened
             // this before checking its type would hang until the time limit.
             ASSERT_EQ(unlink((i.dir + "/qev.sig").c_str()), 0);
             ASSERT_EQ(mkfifo((i.dir + "/qev.sig").c_str(), 0644), 0);
         },
         [](const Installation &i) { return i.real + "/qev.sig"; }, "is not a regular file"},
        // /dev/null rather than /dev/zero: an unguarded load of that eats memory.
        {"qev.sig a link to a device",
         [](const Installation &i) {
             ASSERT_EQ(unlink((i.dir + "/qev.sig").c_str()), 0);
             ASSERT_EQ(symlink("/dev/null", (i.dir + "/qev.sig").c_str()), 0);
         },
         [](const Installation &) { return std::string("/dev/null"); }, "is not a regular file"},
        {"qev.sig a link to a file of another user",
         [](const Installation &i) {
             // The genuine signature file is moved and linked back, so its content is still right
             // and its owner is the one thing left to refuse.
             ASSERT_EQ(rename((i.dir + "/qev.sig").c_str(), (i.tmp / "theirs.sig").c_str()), 0);
             giveToNobody(i.tmp / "theirs.sig");
             ASSERT_EQ(symlink((i.tmp / "theirs.sig").c_str(), (i.dir + "/qev.sig").c_str()), 0);
         },
         [](const Installation &i) { return canonical(i.tmp.path()) + "/theirs.sig"; }, "is not owned by root"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Installation inst;
        row.spoil(inst);
        // A failed assertion inside the lambda returns from the lambda alone. Without this test
        // the row would go on with an installation that was not spoiled as intended.
        if (::testing::Test::HasFatalFailure())
            return;
        const std::string path = row.path(inst);

        // The launcher and the wrapper are run on the same spoiled tree and must name the same
        // path and reason, differing in the tag alone. This keeps the wrapper's check covered even
        // though the launcher stops first.
        ChildResult launched = runBounded(inst.dir + "/cqev", {}, {kPath}, inst.tmp.path());
        EXPECT_EQ(launched.exitStatus, 1) << launched.out << launched.err;
        EXPECT_EQ(launched.out, refusal("launcher", path, row.reason));
        EXPECT_FALSE(inst.appRan());

        // Started directly, the wrapper refuses the same tree.
        ChildResult direct = runBounded(inst.dir + "/lib64/cqev64", {}, {kPath}, inst.dir);
        EXPECT_EQ(direct.exitStatus, 1) << direct.out << direct.err;
        EXPECT_EQ(direct.out, refusal("wrapper", path, row.reason));
        EXPECT_FALSE(inst.appRan());
    }
}

TEST(TrustBoundary, RootOwnedDirectoryOfLinksIntoAnInstallationStarts)
{
    Installation inst;
    const std::string links = inst.tmp / "links";
    makeDirs(links);
    for (const char *name : {"cqev", "qev.sig", "qev.sig.ed25519", "lib64", "bin"})
        ASSERT_EQ(symlink((inst.dir + "/" + name).c_str(), (links + "/" + name).c_str()), 0) << name;
    ChildResult r = runChain(links, {}, {kPath}, inst.tmp.path());
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_TRUE(inst.appRan()) << r.out << r.err;
}

TEST(TrustBoundary, LinkToTheLauncherThroughSudoRunsNothingOfTheUser)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to set up sudo in a private mount namespace";
    if (access("/usr/bin/sudo", X_OK) != 0)
        GTEST_SKIP() << "sudo is not installed (scripts/bootstrap installs it)";
    // Being root is not enough in some containers, so the namespace is tried out before anything
    // is staged.
    if (system("unshare -m true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no private mount namespace here (unshare -m failed)";
    ASSERT_NE(nobody(), nullptr) << "no user nobody";

    Installation inst;
    TempDir work;
    // The user's own tree: a link to the real launcher beside their qev.sig
    // and a lib64/cqev64 that leaves a mark when it runs.
    const std::string home = work / "home";
    const std::string mine = home + "/x";
    const std::string mark = mine + "/ran-as";
    makeDirs(mine + "/lib64");
    // sudo accepts this name under a rule for the real launcher because both lead to the same file
    // with the same base name. The launcher thus runs as root although it was called through a
    // path the user controls.
    ASSERT_EQ(symlink((inst.dir + "/cqev").c_str(), (mine + "/cqev").c_str()), 0);
    writeFile(mine + "/qev.sig", std::string(64, '0') + "\n");
    writeFile(mine + "/lib64/cqev64", "#!/bin/sh\nid -u >" + mark + "\n", 0755);
    // Ownership is handed over after the files are written. The launcher's link is in the list as
    // well, and giveToNobody changes the link and not the root-owned launcher behind it.
    for (const std::string &p : {home, mine, mine + "/cqev", mine + "/qev.sig", mine + "/lib64",
                                 mine + "/lib64/cqev64"})
        giveToNobody(p);

    // The rule the launchers exist for, in a sudoers file of our own; the
    // machine's sudo configuration is never touched.
    const std::string sudoers = work / "sudoers";
    // The rule names the launcher's real path, not the user's link. sudo is strict about the owner
    // and mode of its configuration, hence 0440 on a file that root creates.
    writeFile(sudoers, "Defaults !lecture\nnobody ALL=(root) NOPASSWD: " + inst.real + "/cqev\n", 0440);
    makeDirs(work / "sudoers.d");
    // The order matters: mounts are made private first so that the binds cannot spread to the
    // machine, the rules are covered while still root, and only then does setpriv become nobody
    // and call sudo. set -e stops the script before sudo if a mount fails, and -n makes sudo fail
    // rather than ask for a password.
    const std::string script =
        "set -e; mount --make-rprivate /; mount --bind '" + sudoers + "' /etc/sudoers; "
        "if [ -d /etc/sudoers.d ]; then mount --bind '" + (work / "sudoers.d") + "' /etc/sudoers.d; fi; "
        "cd '" + home + "'; exec setpriv --reuid=nobody --regid=nogroup --clear-groups -- sudo -n '" + mine +
        "/cqev'";
    ProgramRun p;
    p.argv = {"/usr/bin/unshare", "-m", "/bin/sh", "-c", script};
    p.env = {kPath};
    ChildResult r = runProgram(p);

    // The text after the macro is evaluated only when the check fails, so readFile is not called
    // for a mark that does not exist.
    EXPECT_FALSE(fileExists(mark)) << "the user's cqev64 ran as uid " << readFile(mark);
    EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
    // Both home and the directory x in it belong to nobody. The outer one is expected in the
    // message, not the directory that holds the link.
    EXPECT_EQ(r.out, refusal("launcher", canonical(home), "is not owned by root")) << r.err;
    EXPECT_FALSE(inst.appRan());
}

namespace {

const char kWarning[] = "QEV Warning: qev is running as non-privileged user -- results may be inaccurate.\n";
const char kSetIdRefusal[] = "QEV Error: launcher - started with a set-user-id or set-group-id bit; start qev / cqev "
                             "as root, or via sudo! Exiting.\n";

// A user's own directory with a link to a launcher, a well-formed qev.sig
// and a lib64/cqev64 of theirs that leaves a mark whoever it runs as.
struct UserTree {
    // Declaration order counts here, since mine is built from home in the initializer list. mark
    // lies outside the user's tree so that the script can leave it under any account, including
    // one with no rights in that tree.
    std::string home;
    std::string mine;
    std::string mark; // in a directory every user may write to

    UserTree(const TempDir &work, const std::string &launcher)
        : home(work / "home"), mine(home + "/x"), mark(work / "marks/ran-as")
    {
        makeDirs(mine + "/lib64");
        makeDirs(work / "marks");
        // chmod sets the mode exactly, whatever the umask was when the directory was made. EXPECT
        // is used because the ASSERT macros return from the function, which a constructor does not
        // allow; tests look at HasFatalFailure after building the tree.
        EXPECT_EQ(chmod((work / "marks").c_str(), 0777), 0);
        EXPECT_EQ(symlink(launcher.c_str(), (mine + "/cqev").c_str()), 0);
        writeFile(mine + "/qev.sig", std::string(64, '0') + "\n");
        // The uid is appended, so if the script runs several times the mark lists every account it
        // ran as.
        writeFile(mine + "/lib64/cqev64", "#!/bin/sh\nid -u >>" + mark + "\n", 0755);
        for (const std::string &p : {home, mine, mine + "/cqev", mine + "/qev.sig", mine + "/lib64",
                                     mine + "/lib64/cqev64"})
            giveToNobody(p);
    }
    bool ran() const { return fileExists(mark); }
    std::string ranAs() const { return ran() ? readFile(mark) : ""; }
};

// Why sudo cannot be tried here, or "".
std::string noSudoHere()
{
    // The tests are ordered so that the first missing requirement is the one reported. The result
    // is text and not a skip, because GTEST_SKIP would leave this function alone and some callers
    // skip single rows.
    if (getuid() != 0)
        return "needs root to set up sudo in a private mount namespace";
    if (access("/usr/bin/sudo", X_OK) != 0)
        return "sudo is not installed (scripts/bootstrap installs it)";
    if (system("unshare -m true >/dev/null 2>&1") != 0)
        return "no private mount namespace here (unshare -m failed)";
    if (nobody() == nullptr)
        return "no user nobody";
    return "";
}

// Runs "sudo -n ARGS" as user nobody in cwd, inside a private mount
// namespace whose /etc/sudoers holds only the rules given; the machine's
// sudo configuration is never touched.
ChildResult sudoAsNobody(const TempDir &work, const std::string &rules, const std::vector<std::string> &args,
                         const std::string &cwd)
{
    // These files live in the caller's work directory, which must outlast the run because they are
    // bind-mounted from there.
    const std::string sudoers = work / "sudoers";
    writeFile(sudoers, "Defaults !lecture\n" + rules, 0440);
    makeDirs(work / "sudoers.d");
    // The directory and sudo's arguments reach the shell as $0 and "$@" and not as script text, so
    // they need no quoting. Only the paths below work are pasted in, between single quotes.
    const std::string script =
        "set -e; mount --make-rprivate /; mount --bind '" + sudoers + "' /etc/sudoers; "
        "if [ -d /etc/sudoers.d ]; then mount --bind '" + (work / "sudoers.d") + "' /etc/sudoers.d; fi; "
        "cd \"$0\"; exec setpriv --reuid=nobody --regid=nogroup --clear-groups -- sudo -n \"$@\"";
    ProgramRun p;
    // After -c and its script, the shell takes the next argument as $0; that is cwd here. The
    // arguments appended below become $1 and so on, ready for sudo.
    p.argv = {"/usr/bin/unshare", "-m", "/bin/sh", "-c", script, cwd};
    p.argv.insert(p.argv.end(), args.begin(), args.end());
    p.env = {kPath};
    return runProgram(p);
}

unsigned uidOf(const char *name)
{
    // An unknown name gives 0, which is also root's uid, so check that the account exists before
    // relying on the result.
    struct passwd *pw = getpwnam(name);
    return pw != nullptr ? pw->pw_uid : 0;
}

void chownTree(const std::string &dir, const char *user)
{
    ProgramRun p;
    // The colon with no group after it makes chown set the user's login group too, so "daemon:"
    // changes both owner and group.
    p.argv = {"/bin/chown", "-R", std::string(user) + ":", dir};
    ASSERT_EQ(runProgram(p).exitStatus, 0) << "chown -R " << user << " " << dir;
}

} // namespace

TEST(TrustBoundary, SudoToAServiceAccountThroughALinkRunsNothingOfTheUser)
{
    const std::string why = noSudoHere();
    if (!why.empty())
        GTEST_SKIP() << why;
    if (getpwnam("daemon") == nullptr)
        GTEST_SKIP() << "no user daemon";

    Installation inst;
    TempDir work;
    UserTree user(work, inst.dir + "/cqev");
    if (::testing::Test::HasFatalFailure())
        return;
    // The common rule for a service account.
    ChildResult r = sudoAsNobody(work, "nobody ALL=(daemon) NOPASSWD: " + inst.real + "/cqev\n",
                                 {"-u", "daemon", user.mine + "/cqev", "--unpriv"}, user.home);

    EXPECT_FALSE(user.ran()) << "the user's cqev64 ran as uid " << user.ranAs();
    EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
    // The warning comes first because --unpriv lets the launcher go on without root, and the
    // ownership check follows. For an account other than root the reason also names that account's
    // uid as an acceptable owner.
    EXPECT_EQ(r.out, kWarning + refusal("launcher", canonical(user.home),
                                        "is not owned by root or by uid " + std::to_string(uidOf("daemon"))))
        << r.err;
    EXPECT_FALSE(inst.appRan());
}

TEST(TrustBoundary, SetIdLauncherRefusesToStart)
{
    if (!canDropPrivileges())
        GTEST_SKIP() << "needs root to make a set-id copy and run it as another user";
    // On a file system mounted nosuid the kernel ignores the set-id bits, so the launcher would
    // start as an ordinary program and the refusal could not be seen.
    struct statvfs fs;
    ASSERT_EQ(statvfs("/tmp", &fs), 0);
    if ((fs.f_flag & ST_NOSUID) != 0)
        GTEST_SKIP() << "/tmp is mounted nosuid: no set-id bit takes effect there";
    const struct {
        const char *name;
        unsigned mode;
    } rows[] = {{"set-user-id root", 04755}, {"set-group-id root", 02755}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Installation inst;
        // The bit is set on the launcher in a fresh installation for each row, so the set-user-id
        // case leaves nothing behind for the set-group-id case.
        ASSERT_EQ(chmod((inst.dir + "/cqev").c_str(), row.mode), 0);
        TempDir work;
        UserTree user(work, inst.dir + "/cqev");
        if (::testing::Test::HasFatalFailure())
            return;
        struct Start {
            const char *name;
            std::string program;
        } starts[] = {{"through a link in the user's directory", user.mine + "/cqev"},
                      {"from its own installation", inst.dir + "/cqev"}};
        for (const Start &s : starts) {
            SCOPED_TRACE(s.name);
            ProgramRun p;
            p.argv = {s.program, "--unpriv"};
            p.env = {kPath};
            p.cwd = user.home;
            // The run has to come from another user. Started by root, a set-user-id root program
            // has equal real and effective ids, and nothing would tell it from a normal start.
            p.unprivileged = true;
            ChildResult r = runProgram(p);
            EXPECT_FALSE(user.ran()) << "the user's cqev64 ran as uid " << user.ranAs();
            EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
            // A sanitizer build's leak checker cannot examine a set-group-id
            // process of another user and ends it at its exit, output unflushed.
            const bool leakCheckerEnded =
                r.out.empty() && r.err.find("LeakSanitizer has encountered a fatal error") != std::string::npos;
            // Just the comparison of the text is dropped in that case. The exit status, the user's
            // mark and the application's record are checked either way.
            if (!leakCheckerEnded) {
                EXPECT_EQ(r.out, kSetIdRefusal) << r.err;
            }
            EXPECT_FALSE(inst.appRan());
        }
    }
}

TEST(TrustBoundary, FlippingLinkNeverRunsTheUsersProgram)
{
    if (!canDropPrivileges())
        GTEST_SKIP() << "needs root to run the chain and another user to flip the link";
    // Root follows another user's link in a sticky directory only where
    // fs.protected_symlinks is 0 (a machine-wide setting: only read here).
    const std::string protectedLinks =
        fileExists("/proc/sys/fs/protected_symlinks") ? readFile("/proc/sys/fs/protected_symlinks") : "1\n";
    struct Row {
        const char *name;
        bool sticky; // the link in a sticky root-owned directory, else in a directory of the attacker's
    } rows[] = {{"the attacker's link in the attacker's directory", false},
                {"the attacker's link in a sticky directory", true}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.sticky && protectedLinks != "0\n") {
            std::cout << "[  NOTE    ] fs.protected_symlinks is on: root would not follow that link anyway; "
                         "row skipped\n";
            continue;
        }
        Installation inst;
        // The real wrapper with its library, where root alone can change them.
        const std::string real = inst.tmp / "real";
        makeDirs(real);
        ASSERT_EQ(rename((inst.dir + "/lib64/cqev64").c_str(), (real + "/cqev64").c_str()), 0);
        copyFile(inst.dir + "/lib64/libqev.so", real + "/libqev.so", 0644);
        // The attacker's program and the directory of the flipping link.
        const std::string att = inst.tmp / "att";
        makeDirs(att);
        giveToNobody(att);
        const std::string marks = inst.tmp / "marks";
        makeDirs(marks);
        ASSERT_EQ(chmod(marks.c_str(), 0777), 0);
        const std::string mark = marks + "/ran-as";
        writeFile(att + "/evil", "#!/bin/sh\nid -u >>" + mark + "\n", 0755);
        giveToNobody(att + "/evil");
        std::string flipdir = att;
        if (row.sticky) {
            flipdir = inst.tmp / "sticky";
            makeDirs(flipdir);
            ASSERT_EQ(chmod(flipdir.c_str(), 01777), 0);
        }
        const std::string flip = flipdir + "/cqev64";
        ASSERT_EQ(symlink(flip.c_str(), (inst.dir + "/lib64/cqev64").c_str()), 0);

        const std::string targets[] = {real + "/cqev64", att + "/evil"};
        const std::string next = flipdir + "/.next";
        const pid_t flipper = startFlipper([&, i = 0u]() mutable {
            (void)unlink(next.c_str()); // gone after each rename; symlink says if it is not
            return symlink(targets[i++ % 2].c_str(), next.c_str()) == 0 && rename(next.c_str(), flip.c_str()) == 0;
        });
        struct stat st;
        while (lstat(flip.c_str(), &st) != 0)
            usleep(1000);

        const std::string expected =
            refusal("launcher", canonical(row.sticky ? flip.substr(0, flip.rfind('/')) : att) +
                                    (row.sticky ? "/cqev64" : ""),
                    "is not owned by root");
        const RaceOutcome race = startsDuringFlips(
            flipper, 300, [&] { return runChain(inst.dir, {}, {kPath}, inst.tmp.path()); }, {expected});

        EXPECT_FALSE(fileExists(mark)) << "the attacker's program ran as uid(s) " << readFile(mark);
        EXPECT_EQ(race.unexpected, 0) << "first of them: " << race.first;
        EXPECT_TRUE(race.flipperKilled) << "the flipper stopped by itself";
    }
}

// The loader is left no search of its own: another user's libqev.so in any
// directory it would once have probed below the wrapper ($ORIGIN's
// glibc-hwcaps/ and tls/ subdirectories, or where a link to the wrapper
// leads) is never loaded, nor even looked at.
TEST(TrustBoundary, LoaderProbesNoDirectoryOfTheInstallation)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to stage a root-owned installation with another user's directories in it";
    ASSERT_NE(nobody(), nullptr) << "no user nobody";
    struct Row {
        const char *name;
        std::function<void(Installation &)> plant;
    } rows[] = {
        {"another user's libqev.so beside the wrapper's link target in a sticky directory",
         [](Installation &inst) {
             const std::string sticky = inst.tmp / "sticky";
             makeDirs(sticky);
             ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
             ASSERT_EQ(rename((inst.dir + "/lib64/cqev64").c_str(), (sticky + "/cqev64").c_str()), 0);
             ASSERT_EQ(symlink((sticky + "/cqev64").c_str(), (inst.dir + "/lib64/cqev64").c_str()), 0);
             copyFile(QEV_TEST_PLANTED_SO, sticky + "/libqev.so", 0755);
             giveToNobody(sticky + "/libqev.so");
         }},
        {"a lib64/tls/ of another user holding a libqev.so",
         [](Installation &inst) {
             const std::string tls = inst.dir + "/lib64/tls";
             makeDirs(tls);
             copyFile(QEV_TEST_PLANTED_SO, tls + "/libqev.so", 0755);
             giveToNobody(tls + "/libqev.so");
             giveToNobody(tls);
         }},
        {"a lib64/glibc-hwcaps/x86-64-v3/ writable by all holding a libqev.so",
         [](Installation &inst) {
             const std::string hw = inst.dir + "/lib64/glibc-hwcaps/x86-64-v3";
             makeDirs(hw);
             ASSERT_EQ(chmod(hw.c_str(), 01777), 0);
             copyFile(QEV_TEST_PLANTED_SO, hw + "/libqev.so", 0755);
             giveToNobody(hw + "/libqev.so");
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Installation inst;
        row.plant(inst);
        if (::testing::Test::HasFatalFailure())
            return;
        const std::string marker = inst.tmp / "loaded-into";
        ChildResult r = runChain(inst.dir, {}, {kPath, "QEV_MARKER=" + marker}, inst.tmp.path());
        EXPECT_FALSE(fileExists(marker)) << "the planted library ran in:\n" << readFile(marker);
        EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
        EXPECT_TRUE(inst.appRan()) << r.out << r.err;

        // The launcher hands no LD_ variable on: the wrapper started directly
        // shows what its loader looks at, to the application's end.
        const std::string trace = inst.tmp / "ld";
        (void)unlink((inst.dir + "/bin/record.txt").c_str()); // the last run's: every file below bin/ is swept
        r = runChain(inst.dir, {}, {kPath, "QEV_MARKER=" + marker, "LD_DEBUG=libs", "LD_DEBUG_OUTPUT=" + trace},
                     inst.tmp.path(), false, "lib64/cqev64");
        EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
        EXPECT_FALSE(fileExists(marker)) << "the planted library ran in:\n" << readFile(marker);
        std::string seen;
        for (const auto &e : std::filesystem::directory_iterator(inst.tmp.path()))
            if (e.path().filename().string().rfind("ld.", 0) == 0)
                seen += readFile(e.path().string());
        EXPECT_NE(seen.find("calling init"), std::string::npos) << "no loader trace:\n" << seen;
        for (const std::string &dir : {inst.dir, inst.real, canonical(inst.tmp.path())}) {
            EXPECT_EQ(seen.find("search path=" + dir), std::string::npos) << seen;
            EXPECT_EQ(seen.find("trying file=" + dir), std::string::npos) << seen;
        }
    }
}

// A name missing from a directory that others may write to is someone
// else's to create: refused, never passed over to be looked up again.
TEST(TrustBoundary, NameMissingFromAStickyDirectoryIsRefused)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to stage a root-owned link into a sticky directory";
    struct Row {
        const char *name;
        const char *link;   // in the installation, to sticky/<target>
        const char *target;
        const char *missing; // the name the refusal names, below sticky/
    } rows[] = {
        {"lib64 left dangling by a clean-up of /tmp", "lib64", "flip", "flip"},
        {"libqev.so linked into a directory gone from /tmp", "lib64/libqev.so", "gone/libqev.so", "gone"},
        {"qev.sig linked to a name missing from /tmp", "qev.sig", "qev.sig", "qev.sig"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Installation inst;
        const std::string sticky = inst.tmp / "sticky";
        makeDirs(sticky);
        ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
        const std::string link = inst.dir + "/" + row.link;
        ASSERT_EQ(system(("rm -r '" + link + "'").c_str()), 0);
        ASSERT_EQ(symlink((sticky + "/" + row.target).c_str(), link.c_str()), 0);
        for (const char *program : {"cqev", "lib64/cqev64"}) {
            if (strcmp(row.link, "lib64") == 0 && strcmp(program, "cqev") != 0)
                continue; // no wrapper to start directly
            SCOPED_TRACE(program);
            ChildResult r = runChain(inst.dir, {}, {kPath}, inst.tmp.path(), false, program);
            EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
            EXPECT_EQ(r.out, refusal(strcmp(program, "cqev") == 0 ? "launcher" : "wrapper",
                                     canonical(sticky) + "/" + row.missing,
                                     "is missing from a directory others may write to"))
                << r.err;
            EXPECT_FALSE(inst.appRan());
        }
    }
}

// Another user makes and removes a directory of theirs under the name a
// root-owned link leads to, as fast as they can: no start runs anything of
// theirs, and every start ends in a refusal that says why.
TEST(TrustBoundary, NameFlippingInAStickyDirectoryNeverRunsTheUsersCode)
{
    if (!canDropPrivileges())
        GTEST_SKIP() << "needs root to run the chain and another user to flip the name";
    struct Row {
        const char *name;
        const char *link;   // in the installation, to sticky/flip/<rest>
        const char *rest;
    } rows[] = {
        {"lib64 linked to the flipping name", "lib64", ""},
        {"libqev.so linked into the flipping name", "lib64/libqev.so", "/libqev.so"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Installation inst;
        const std::string sticky = inst.tmp / "sticky";
        makeDirs(sticky);
        ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
        const std::string marks = inst.tmp / "marks";
        makeDirs(marks);
        ASSERT_EQ(chmod(marks.c_str(), 0777), 0);
        const std::string mark = marks + "/ran";
        // The attacker's lib64: their wrapper and their library.
        const std::string theirs = sticky + "/prepared";
        makeDirs(theirs);
        writeFile(theirs + "/cqev64", "#!/bin/sh\nid -u >>" + mark + "\n", 0755);
        copyFile(QEV_TEST_PLANTED_SO, theirs + "/libqev.so", 0755);
        for (const char *name : {"/cqev64", "/libqev.so", ""})
            giveToNobody(theirs + name);
        const std::string flip = sticky + "/flip";
        const std::string link = inst.dir + "/" + row.link;
        ASSERT_EQ(system(("rm -r '" + link + "'").c_str()), 0);
        ASSERT_EQ(symlink((flip + row.rest).c_str(), link.c_str()), 0);

        const pid_t flipper = startFlipper([&] {
            return rename(theirs.c_str(), flip.c_str()) == 0 && rename(flip.c_str(), theirs.c_str()) == 0;
        });
        const std::string real = canonical(sticky);
        const RaceOutcome race = startsDuringFlips(
            flipper, 200, [&] { return runChain(inst.dir, {}, {kPath, "QEV_MARKER=" + mark}, inst.tmp.path()); },
            {refusal("launcher", real + "/flip", "is missing from a directory others may write to"),
             refusal("launcher", real + "/flip", "is not owned by root")});

        EXPECT_FALSE(fileExists(mark)) << "the attacker's code ran:\n" << readFile(mark);
        EXPECT_EQ(race.unexpected, 0) << "first of them: " << race.first;
        EXPECT_TRUE(race.flipperKilled) << "the flipper stopped by itself";
        EXPECT_FALSE(inst.appRan());
    }
}

TEST(TrustBoundary, TrustedTreesStartAsBefore)
{
    const std::string noSudo = noSudoHere();
    struct Row {
        const char *name;
        const char *owner; // of the whole installation; null: root's as staged
        bool links;        // started through a root-owned directory of links into it
        const char *sudoTo; // sudo from user nobody to this account; null: started directly
        bool asNobody;      // started directly by user nobody, with --unpriv
    };
    const Row rows[] = {
        {"root", nullptr, false, nullptr, false},
        {"root through a directory of links", nullptr, true, nullptr, false},
        {"sudo to root", nullptr, false, "root", false},
        {"sudo to root through a directory of links", nullptr, true, "root", false},
        {"sudo to a service account's own tree, --unpriv", "daemon", false, "daemon", false},
        {"the user's own tree, --unpriv", "nobody", false, nullptr, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.sudoTo != nullptr && !noSudo.empty()) {
            std::cout << "[  NOTE    ] " << row.name << ": " << noSudo << "; row skipped\n";
            continue;
        }
        if ((row.owner != nullptr || row.asNobody) && !canDropPrivileges()) {
            std::cout << "[  NOTE    ] " << row.name << ": needs root to give the tree away; row skipped\n";
            continue;
        }
        if (row.owner != nullptr && getpwnam(row.owner) == nullptr) {
            std::cout << "[  NOTE    ] " << row.name << ": no user " << row.owner << "; row skipped\n";
            continue;
        }
        Installation inst;
        if (row.owner != nullptr)
            chownTree(inst.dir, row.owner);
        std::string start = inst.real;
        if (row.links) {
            start = canonical(inst.tmp.path()) + "/links";
            makeDirs(start);
            for (const char *name : {"cqev", "qev.sig", "qev.sig.ed25519", "lib64", "bin"})
                ASSERT_EQ(symlink((inst.real + "/" + name).c_str(), (start + "/" + name).c_str()), 0) << name;
        }
        if (::testing::Test::HasFatalFailure())
            return;
        const bool unpriv = row.asNobody || (row.sudoTo != nullptr && strcmp(row.sudoTo, "root") != 0);
        std::vector<std::string> args;
        if (unpriv)
            args.push_back("--unpriv");
        ChildResult r;
        if (row.sudoTo != nullptr) {
            TempDir work;
            std::vector<std::string> sudoArgs = {"-u", row.sudoTo, start + "/cqev"};
            sudoArgs.insert(sudoArgs.end(), args.begin(), args.end());
            r = sudoAsNobody(work, std::string("nobody ALL=(") + row.sudoTo + ") NOPASSWD: " + inst.real + "/cqev\n",
                             sudoArgs, inst.tmp.path());
        } else {
            r = runChain(start, args, {kPath}, inst.tmp.path(), row.asNobody);
        }
        EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
        EXPECT_EQ(r.out.find("QEV Error"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(kWarning) != std::string::npos, unpriv) << r.out;
        ASSERT_TRUE(inst.appRan()) << r.out << r.err;
        // The wrapper was handed its installed path, not where the links led.
        const std::vector<std::string> argv = inst.record().argv;
        EXPECT_NE(std::find(argv.begin(), argv.end(), start + "/lib64/cqev64"), argv.end());
    }
}

TEST(TrustBoundary, UnsafeVariablesReachNeitherTheWrapperNorTheApplication)
{
    Installation inst;
    const std::string evil = inst.tmp / "evil";
    makeDirs(evil);
    // If Perl loads this module it writes its real uid to the file "ran", which must not exist
    // after the run.
    writeFile(evil + "/Evil.pm", "package Evil;\nopen(my $f, '>', '" + evil + "/ran') and print $f \"$<\\n\";\n1;\n");
    const std::string marker = inst.tmp / "preloaded-into";
    // The sanitizers' runtime must not refuse a preloaded library of the test build.
    const std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
    // These must be removed on the way. They act on the dynamic loader, Perl, the shell or the C
    // library's allocator, and the last has the form of a shell function passed through the
    // environment.
    const std::vector<std::string> unsafe = {
        "LD_PRELOAD=" QEV_TEST_MARKER_SO, "LD_LIBRARY_PATH=" + evil, "PERL5OPT=-MEvil", "PERL5LIB=" + evil,
        "PERLLIB=" + evil, "BASH_ENV=" + evil + "/env", "GLIBC_TUNABLES=glibc.malloc.check=3",
        "MALLOC_CHECK_=3", "FUNC=() { :; }"};
    const std::vector<std::string> kept = {"HOME=/root", "QEV_MARKER=" + marker, "TERM=xterm", asan};

    struct Start {
        const char *name;
        std::string program;
        bool preload; // the loader honours LD_PRELOAD before the wrapper's main: not given directly
    } starts[] = {{"through the launcher", inst.dir + "/cqev", true},
                  {"the wrapper directly", inst.dir + "/lib64/cqev64", false}};
    for (const Start &s : starts) {
        SCOPED_TRACE(s.name);
        (void)unlink((inst.dir + "/bin/record.txt").c_str());
        // Unsafe and kept entries alternate: PATH, LD_PRELOAD, HOME, LD_LIBRARY_PATH, QEV_MARKER
        // and so on, until the four kept ones run out. Removing an entry must therefore close the
        // gap without losing or reordering its neighbours.
        std::vector<std::string> env = {kPath};
        for (size_t i = 0; i < unsafe.size(); ++i) {
            // rfind with position 0 can match at the start alone, so this is a prefix test. The
            // direct start gets every unsafe variable but LD_PRELOAD.
            if (s.preload || unsafe[i].rfind("LD_PRELOAD=", 0) != 0)
                env.push_back(unsafe[i]);
            if (i < kept.size())
                env.push_back(kept[i]);
        }
        ProgramRun p;
        p.argv = {s.program};
        p.env = env;
        p.cwd = s.preload ? inst.tmp.path() : inst.dir;
        ChildResult r = runProgram(p);

        // Only a dynamic launcher (sanitizer builds) loads it itself, before its main.
        std::string marks = fileExists(marker) ? readFile(marker) : "";
        (void)unlink(marker.c_str());
        // Counts the lines that name the launcher itself, the one program allowed to appear among
        // the marks.
        size_t own = 0;
        for (size_t at = 0; (at = marks.find(canonical(inst.dir) + "/cqev\n", at)) != std::string::npos; ++at)
            ++own;
        // An allowed line is the installation's path plus "/cqev" and a newline, 6 characters
        // more. Two of them for a path of 20 characters make 52, and any other program's line
        // would make the total larger. With no marks both sides are 0.
        EXPECT_EQ(marks.size(), own * (canonical(inst.dir).size() + 6)) << "preloaded into:\n" << marks;
        EXPECT_FALSE(fileExists(evil + "/ran")) << "PERL5OPT loaded Evil";
        (void)unlink((evil + "/ran").c_str());

        EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
        ASSERT_TRUE(inst.appRan()) << r.out << r.err;

        // Everything else keeps its place and order.
        std::vector<std::string> expected = {std::string(kForcedPath) + "/usr/bin:/bin"};
        // What remains is the given environment without PATH and the unsafe entries, in the given
        // order. Comparing whole vectors below also catches a variable that was added or moved.
        for (const std::string &e : env)
            if (e.rfind("PATH=", 0) != 0 &&
                std::find(unsafe.begin(), unsafe.end(), e) == unsafe.end())
                expected.push_back(e);
        EXPECT_EQ(inst.record().childEnv, expected);
    }
}

TEST(TrustBoundary, SweepRefusesSpecialFilesAndUnsignedLinks)
{
    // The application sweeps a tree of one entry through the runtime.
    struct Row {
        // The name also serves as the file name in the tree, and its ending is what makes the
        // sweep examine the entry.
        const char *name;
        // Returning false skips the row, which matters for mknod: making a device needs rights
        // that root in a container may lack.
        std::function<bool(const std::string &path, const std::string &outside)> make; // false: cannot here
        bool notFound; // else the open failure
    };
    const Row rows[] = {
        {"x.pm", [](const std::string &p, const std::string &) { return mkfifo(p.c_str(), 0644) == 0; }, false},
        {"lib.so.1", [](const std::string &p, const std::string &) { return mkfifo(p.c_str(), 0644) == 0; },
         false},
        {"null.pm",
         [](const std::string &p, const std::string &) {
             // On Linux character device 1:3 is the null device, which can be opened and read as
             // empty. The sweep has to refuse it for its type, since opening it does not fail by
             // itself.
             return mknod(p.c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;
         },
         false},
        {"linked.pm",
         [](const std::string &p, const std::string &outside) {
             // The target lies outside the swept tree, so the sweep can reach it through the link
             // alone. The message then names the link but carries the hash of the target's
             // content.
             writeFile(outside + "/unsigned.pm", "package Unsigned;\n1;\n");
             return symlink((outside + "/unsigned.pm").c_str(), p.c_str()) == 0;
         },
         true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Installation inst;
        const std::string tree = inst.tmp / "tree";
        makeDirs(tree);
        const std::string path = tree + "/" + row.name;
        if (!row.make(path, inst.tmp.path())) {
            std::cout << "[  NOTE    ] " << row.name << " cannot be made here (no mknod?): row skipped\n";
            continue;
        }
        // The script replaces the application's behaviour and must be signed again, or the start
        // would end at the check of bin/ before the sweep of the tree. "swept" is printed only if
        // the call returns.
        writeFile(inst.dir + "/bin/behaviour.pl",
                  "QEV::Runtime::removePlaintextPerl('" + tree + "');\nprint \"swept\\n\";\n1;\n");
        signApplication(inst.dir);
        // Run with a time limit because a sweep that simply opened the FIFO for reading would wait
        // for a writer that does not come.
        ChildResult r = runBounded(inst.dir + "/cqev", {}, {kPath}, inst.tmp.path());
        EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
        std::string expected = row.notFound
                                   ? "QEV Error: wrapper-versig: signature not found in table for " + path +
                                         " hash -- " +
                                         oracleFileHmac(installKeyText(), inst.tmp / "unsigned.pm").substr(0, 20)
                                   : "QEV Error: wrapper - unable to open file " + path + ". Exiting.\n";
        EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("swept"), std::string::npos) << r.out;
    }
}

namespace {

// The status file's directories and the file itself, each in turn a link
// into a victim directory (standing for qev-remote-results) whose
// status.txt must come through untouched.
struct StatusLinkRow {
    // The first slash in it separates the part that stands for the victim directory from the rest,
    // which plantStatusLink relies on.
    const char *rel; // below the installation: what becomes a link
    bool hard;       // a second name of the victim's file, not a symbolic link
};

const StatusLinkRow kStatusLinkRows[] = {
    {"qev-remote-results", false},
    {"qev-remote-results/ApplicationLogs", false},
    {"qev-remote-results/ApplicationLogs/status.txt", false},
    {"qev-remote-results/ApplicationLogs/status.txt", true},
};

const char kPrecious[] = "precious, not a status line\n";

// Plants the row's link in inst; returns the victim's status.txt.
std::string plantStatusLink(const Installation &inst, const StatusLinkRow &row)
{
    const std::string victim = inst.tmp / "victim";
    makeDirs(victim + "/ApplicationLogs");
    writeFile(victim + "/ApplicationLogs/status.txt", kPrecious);
    const std::string rel = row.rel;
    // Cuts off the first component and keeps the rest. "qev-remote-results" has no slash, so
    // nothing is added and the link leads to the victim directory;
    // "qev-remote-results/ApplicationLogs" leads to victim/ApplicationLogs, and the longest name
    // to the status.txt in it.
    const std::string target = victim + rel.substr(rel.find('/') == std::string::npos ? rel.size() : rel.find('/'));
    const std::string name = inst.dir + "/" + rel;
    // Just the parents are made, as the last component must be free for the link. For the first
    // row the parent is the installation itself.
    makeDirs(name.substr(0, name.rfind('/')), 0700);
    // A hard link is an ordinary file to lstat and to O_NOFOLLOW; its link count is what gives it
    // away. It cannot cross file systems, so the victim has to share one with the installation.
    int made = row.hard ? link(target.c_str(), name.c_str()) : symlink(target.c_str(), name.c_str());
    EXPECT_EQ(made, 0) << name;
    return victim + "/ApplicationLogs/status.txt";
}

// cqev-remote writes below /opt/qev-remote first when it exists, hence the
// private /opt.
class RemoteTrustStatusFile : public PrivateOptTest {};

} // namespace

// The launcher's status file: cqev-remote opens it below the installation
// (and first below /opt/qev-remote, hence the Remote suite).
TEST_F(RemoteTrustStatusFile, LauncherFollowsNoLinkToTheStatusFile)
{
    for (const StatusLinkRow &row : kStatusLinkRows) {
        SCOPED_TRACE(std::string(row.rel) + (row.hard ? " a hard link" : " a symbolic link"));
        Installation inst;
        const std::string victim = plantStatusLink(inst, row);
        // No archives here: the run ends at the unpacking, after the status file.
        (void)runChain(inst.dir, {}, {kPath}, inst.tmp.path(), false, "cqev-remote");
        // The content is what counts, because a line appended or a file cut short would both show
        // here.
        EXPECT_EQ(readFile(victim), kPrecious);
        EXPECT_FALSE(fileExists(inst.tmp / "victim/qev-remote-results"));
    }
}

TEST(TrustBoundary, WrapperFollowsNoLinkToTheStatusFile)
{
    for (const StatusLinkRow &row : kStatusLinkRows) {
        SCOPED_TRACE(std::string(row.rel) + (row.hard ? " a hard link" : " a symbolic link"));
        Installation inst;
        const std::string victim = plantStatusLink(inst, row);
        ChildResult r = runChain(inst.dir, {"-rs"}, {kPath}, inst.tmp.path());
        // The start must go on all the same: a status file that cannot be written is no reason to
        // stop the application.
        EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
        EXPECT_EQ(readFile(victim), kPrecious);
    }
}

TEST_F(RemoteTrustStatusFile, CreatedOwnerOnlyWhateverTheUmask)
{
    Installation inst;
    // With the umask at 0 nothing is masked out, so the modes below are those the program itself
    // asked for. The child inherits it, and it is put back before the first assertion that could
    // leave the test.
    mode_t old = umask(0);
    (void)runChain(inst.dir, {}, {kPath}, inst.tmp.path(), false, "cqev-remote");
    umask(old);
    struct {
        std::string rel;
        unsigned mode;
    } expected[] = {{"qev-remote-results", 0700},
                    {"qev-remote-results/ApplicationLogs", 0700},
                    {"qev-remote-results/ApplicationLogs/status.txt", 0600}};
    for (const auto &e : expected) {
        struct stat st;
        ASSERT_EQ(lstat((inst.dir + "/" + e.rel).c_str(), &st), 0) << e.rel;
        // The mask 07777 includes the set-id and sticky bits, so a stray one of those fails the
        // check as well as a wrong permission.
        EXPECT_EQ(st.st_mode & 07777, e.mode) << e.rel;
    }
}

// The refusal's status line goes where the first status file lies: nothing
// is created inside an installation that is not trusted.
TEST_F(RemoteTrustStatusFile, UntrustedInstallationLeavesItsStatusLine)
{
    if (getuid() != 0)
        GTEST_SKIP() << "the installation is checked for root only";
    // The private /opt must have its directory before the run, so that the first status file lies
    // there and outside the refused installation.
    createOpt();
    Installation inst;
    ASSERT_EQ(chmod((inst.dir + "/lib64").c_str(), 0775), 0);
    ChildResult r = runChain(inst.dir, {}, {kPath}, inst.tmp.path(), false, "cqev-remote");
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.out.find(refusal("launcher", inst.real + "/lib64", "is writable by its group")),
              std::string::npos)
        << r.out;
    const std::string status = readFile(std::string(kOptBase) + "/qev-remote-results/ApplicationLogs/status.txt");
    // Only the first line is compared. If the file had no newline, find would give npos, adding 1
    // would wrap to 0, and the empty result would fail the check.
    EXPECT_EQ(status.substr(0, status.find('\n') + 1), "Error: launcher - installation not trusted.\n");
    EXPECT_FALSE(fileExists(inst.dir + "/qev-remote-results")) << "made inside the untrusted installation";
}
