// The launchers end to end in the command-line and GUI modes: cqev run in
// temporary installations whose lib64/cqev64 is the recording fixture.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "launcher_harness.h"

namespace {

using namespace launchertest;
using Strings = std::vector<std::string>;

// GTEST_SKIP returns from the function it stands in, so this has to be used directly in a test
// body; inside a helper it would leave the helper and the test would run on. The do/while makes it
// a single statement.
#define REQUIRE_ROOT()                                                                \
    do {                                                                              \
        if (geteuid() != 0)                                                           \
            GTEST_SKIP() << "needs root: the launcher refuses others without --unpriv"; \
    } while (0)

long clockNow()
{
    // Masked to 31 bits so that the value is never negative and can be compared with the number
    // read back from the wrapper's start time argument.
    return static_cast<long>(time(nullptr) & 0x7fffffff);
}

// Drops every entry equal to the whole string, name and value together, and keeps the others in
// order, since the result is compared with the wrapper's environment element by element.
Strings without(Strings env, const std::string &entry)
{
    Strings out;
    for (const std::string &e : env)
        if (e != entry)
            out.push_back(e);
    return out;
}

// Takes the open descriptor numbers alone, so a stray descriptor fails the comparison whatever it
// points to.
std::set<int> descriptorsOf(const FixtureRecord &r)
{
    std::set<int> fds;
    for (const auto &fd : r.fds)
        fds.insert(fd.first);
    return fds;
}

// The four startup lines expected on standard output with a debug option. resolved() already ends
// in a slash, which is why "lib64" is appended without one.
std::string debugLines(const std::string &start, const Installation &inst)
{
    return "!launcher startup: " + start + "\n" +
           "!launcher: localCmdDir (path qev invoked from) " + inst.workResolved() + ".\n" +
           "!launcher: Path to qev - " + inst.resolved() + ".\n" +
           "!launcher: binPath - " + inst.resolved() + "lib64.\n";
}

TEST(LauncherHandOff, CommandLineRunHandsOverExactly)
{
    REQUIRE_ROOT();
    Installation inst;
    const std::string cqev = inst.place("cqev", kCqev);
    // A caller's own launch note never reaches the wrapper: the launcher's replaces it.
    const Strings env = {"PATH=/usr/bin:/bin", "NOEQUALS", "HOME=/root", "DISPLAY=:0",
                         "QEV_LAUNCH=qev:gui:1:/forged", "QEV_FIXTURE_RECORD=" + inst.recordPath(), "Z="};
    // The two clock readings bracket the run, so the start time the launcher passes on can be
    // checked without knowing it exactly.
    const long before = clockNow();
    ChildResult r = inst.run({cqev, "-d", "x"}, env);
    const long after = clockNow();
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    FixtureRecord rec = inst.record();
    ASSERT_TRUE(rec.ran);

    const std::string start = startTimeOf(rec);
    ASSERT_FALSE(start.empty());
    EXPECT_GE(std::stol(start), before);
    EXPECT_LE(std::stol(start), after);
    EXPECT_EQ(rec.args, expectedArgs(inst.resolved(), inst.workResolved(), start, {"-d", "x"}));
    // The expected environment is the caller's in its old order, less the entry without an equals
    // sign and the forged note, with the launcher's own note last. "Z=" stays: an empty value is
    // still a valid entry.
    Strings handed = without(without(env, "NOEQUALS"), "QEV_LAUNCH=qev:gui:1:/forged");
    handed.push_back(launchNote(rec, "cqev", "command-line", inst.workResolved()));
    EXPECT_EQ(rec.env, handed);
    EXPECT_EQ(rec.cwd, canonical(inst.dir()));
    EXPECT_EQ(r.out, debugLines(start, inst));
    EXPECT_EQ(r.err, "");

    // Nothing the launcher opened crosses the exec, nor anything this test's
    // own runner left open; its streams are ours.
    EXPECT_EQ(descriptorsOf(rec), (std::set<int>{0, 1, 2}));
    // In command-line mode the wrapper keeps the caller's standard output; being open is not
    // enough, as GUI mode has it open on the null device.
    EXPECT_NE(rec.fds[1], "/dev/null");
    EXPECT_FALSE(fileExists(inst.dir() + "/qev-remote-results")) << "no status file outside remote mode";
}

TEST(LauncherHandOff, WithoutArgumentsTheWrapperGetsFour)
{
    REQUIRE_ROOT();
    Installation inst;
    const std::string cqev = inst.place("cqev", kCqev);
    ChildResult r = inst.run({cqev});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    FixtureRecord rec = inst.record();
    EXPECT_EQ(rec.args, expectedArgs(inst.resolved(), inst.workResolved(), startTimeOf(rec), {}));
    // Without a debug option a successful start prints nothing at all.
    EXPECT_EQ(r.out, "");
}

TEST(LauncherHandOff, ArgumentsAreFilteredAndDebugOptionsHandedOn)
{
    REQUIRE_ROOT();
    Installation inst;
    const std::string cqev = inst.place("cqev", kCqev);
    // The tab is dropped from "a\tb", leaving "ab". The two-byte character loses both bytes and
    // arrives as an empty argument: an emptied argument keeps its place, just as the one given
    // empty does, so later positions do not shift.
    ChildResult r = inst.run({cqev, "-dd", "a\tb", "", "\xc3\xa9", "--unpriv"});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    FixtureRecord rec = inst.record();
    const std::string start = startTimeOf(rec);
    EXPECT_EQ(rec.args, expectedArgs(inst.resolved(), inst.workResolved(), start,
                                     {"-dd", "ab", "", "", "--unpriv"}));
    // One line is reported per dropped byte, with its index in the argument as given, and the text
    // shows all the argument's dropped bytes as stars. The two-byte character therefore gives two
    // lines, [0] and [1], both showing "**".
    EXPECT_EQ(r.out,
              debugLines(start, inst) +
                  "!launcher: dropped invalid char[1] in argument: a*b (actual char was replaced with *).\n"
                  "!launcher: dropped invalid char[0] in argument: ** (actual char was replaced with *).\n"
                  "!launcher: dropped invalid char[1] in argument: ** (actual char was replaced with *).\n");
}

TEST(LauncherHandOff, LastDebugOptionDecides)
{
    REQUIRE_ROOT();
    Installation inst;
    // Both orders are tried: "-dd" then "-d" must end at level 1, "-ds" then "-dd" at level 2. A
    // launcher that kept the highest or the first level would fail one of them.
    const std::string cqev = inst.place("cqev", kCqev);
    // At level 1 argfilter reports in its short form, at level 2 in the long one.
    ChildResult r = inst.run({cqev, "-dd", "-d", "\t"});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("QEV Info: launcher - invalid ascii character dropped from command line arg - *.\n"),
              std::string::npos) << r.out;
    r = inst.run({cqev, "-ds", "-dd", "\t"});
    EXPECT_NE(r.out.find("!launcher: dropped invalid char[0] in argument: * (actual"), std::string::npos)
        << r.out;
}

// --- modes, read from the invocation path ---------------------------------

struct ModeRun {
    // Names the row in failure messages and, through PrintTo, in the test listing.
    const char *what;
    // Lays out the launcher; returns argv[0] and the exe and sets cwd.
    std::function<void(const Installation &, std::string &argv0, std::string &exe, std::string &cwd)> setup;
    // Passed after argv[0], and expected to reach the wrapper unchanged.
    Strings userArgs;
    // Whether the wrapper's standard output and error are expected on /dev/null, which is how the
    // test tells the two modes apart.
    bool gui;
};

// The rows show that the mode follows the shape of the invocation path and not particular names:
// "abcd" acts like cqev and "xyz" like qev. The --gui row shows that the option overrides a
// command-line name.
const ModeRun kModeRuns[] = {
    {"cqev: command line",
     [](const Installation &i, std::string &a, std::string &, std::string &) { a = i.place("cqev", kCqev); },
     {}, false},
    {"qev, a link to cqev: GUI",
     [](const Installation &i, std::string &a, std::string &, std::string &) {
         // The link's target is relative, so it is looked up beside the link itself. The launcher
         // is started by the link's path and has to go by that name, not by the file it leads to.
         i.place("cqev", kCqev);
         a = i.dir() + "/qev";
         ASSERT_EQ(symlink("cqev", a.c_str()), 0);
     },
     {}, true},
    {"any 4-character name: command line",
     [](const Installation &i, std::string &a, std::string &, std::string &) { a = i.place("abcd", kCqev); },
     {}, false},
    {"any 3-character name: GUI",
     [](const Installation &i, std::string &a, std::string &, std::string &) { a = i.place("xyz", kCqev); },
     {}, true},
    {"./qev from the installation: GUI",
     [](const Installation &i, std::string &a, std::string &, std::string &cwd) {
         // The path is relative, so the working directory has to be the installation; the caller's
         // directory and the installation are then the same.
         i.place("qev", kCqev);
         a = "./qev";
         cwd = i.dir();
     },
     {}, true},
    {"inst//qev: the doubled slash makes it the command line",
     [](const Installation &i, std::string &a, std::string &, std::string &cwd) {
         // The same file name as in the row before, started from one level up; the extra slash
         // alone changes the mode.
         i.place("qev", kCqev);
         a = "inst//qev";
         cwd = i.top();
     },
     {}, false},
    {"--gui under a command-line name: GUI",
     [](const Installation &i, std::string &a, std::string &, std::string &) { a = i.place("cqev", kCqev); },
     {"--gui"}, true},
};

// GoogleTest finds this through the parameter's type, so it must stay in the same namespace as
// ModeRun; otherwise the row would be printed as raw bytes.
void PrintTo(const ModeRun &c, std::ostream *os)
{
    *os << c.what;
}

class LauncherMode : public ::testing::TestWithParam<ModeRun> {};

TEST_P(LauncherMode, SelectsByInvocationPath)
{
    REQUIRE_ROOT();
    const ModeRun &c = GetParam();
    Installation inst;
    // The work directory is the default; a row's setup may replace it, so the expectations below
    // use cwd and not inst.work().
    std::string argv0, exe, cwd = inst.work();
    c.setup(inst, argv0, exe, cwd);
    ProgramRun run;
    run.argv = {argv0};
    run.argv.insert(run.argv.end(), c.userArgs.begin(), c.userArgs.end());
    run.exe = exe;
    run.env = inst.baseEnv();
    run.cwd = cwd;
    ChildResult r = runProgram(run);
    ASSERT_EQ(r.exitStatus, 0) << c.what << "\n" << r.out << r.err;
    FixtureRecord rec = inst.record();
    // Two directories are kept apart here: the arguments carry the directory the caller was in,
    // while the wrapper process itself runs in the installation directory.
    EXPECT_EQ(rec.args, expectedArgs(inst.resolved(), canonical(cwd), startTimeOf(rec), c.userArgs))
        << c.what;
    EXPECT_EQ(rec.cwd, canonical(inst.dir())) << c.what;
    // Comparing two booleans checks both directions: GUI rows must end on the null device and
    // command-line rows must not.
    EXPECT_EQ(rec.fds[1] == "/dev/null", c.gui) << c.what;
    EXPECT_EQ(rec.fds[2] == "/dev/null", c.gui) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Table, LauncherMode, ::testing::ValuesIn(kModeRuns));

// --- the installation directory --------------------------------------------

TEST(LauncherInstallDir, LinkInAnotherDirectoryMakesItsDirectoryTheInstallation)
{
    REQUIRE_ROOT();
    Installation inst;
    TempDir elsewhere;
    // The real binary lies in a directory with no lib64 or qev.sig, so the run can succeed only if
    // the launcher takes the directory of the link and not that of the link's target.
    copyFile(kCqev, elsewhere / "cqev", 0755);
    ASSERT_EQ(symlink((elsewhere / "cqev").c_str(), (inst.dir() + "/cqev").c_str()), 0);
    ChildResult r = inst.run({inst.dir() + "/cqev"});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(inst.record().args.at(0), inst.resolved() + "lib64/cqev64");
}

// The counterpart of the test above: a link in the directory part is followed, so the wrapper's
// path names the real directory and not "link".
TEST(LauncherInstallDir, LinkedDirectoryIsResolved)
{
    REQUIRE_ROOT();
    Installation inst;
    inst.place("cqev", kCqev);
    const std::string link = inst.top() + "/link";
    ASSERT_EQ(symlink(inst.dir().c_str(), link.c_str()), 0);
    ChildResult r = inst.run({link + "/cqev"});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(inst.record().args.at(0), inst.resolved() + "lib64/cqev64");
}

TEST(LauncherInstallDir, RootDirectoryBecomesDoubleSlash)
{
    REQUIRE_ROOT();
    Installation inst;
    const std::string cqev = inst.place("cqev", kCqev);
    // argv[0] says "/qev" while the file executed is the real cqev. The directory "/" gets a slash
    // appended like any other, and the message adds "/qev.sig", which gives three slashes. The
    // test relies on the machine having no /qev.sig.
    ChildResult r = inst.run({"/qev"}, inst.baseEnv(), cqev);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "QEV Error: launcher - unable to open qev signature file: ///qev.sig: No such file or "
                     "directory. Please "
                     "reinstall QEV. Exiting.\n");
}

// base extended by components of "p" to exactly length characters.
std::string paddedTo(std::string dir, size_t length)
{
    // A path that already has the wanted length or more comes back unchanged, so callers that need
    // the exact length have to check it.
    while (dir.size() < length) {
        // Each pass adds a slash and step characters. With 202 left, a step of 200 would leave one
        // character, so 150 is taken: 151 are added, 51 remain, and the next pass adds a slash and
        // 50. With 203 left, 200 is fine, as the 2 remaining hold "/p".
        size_t remaining = length - dir.size();
        // never leave a single character, which only a "/" could fill
        size_t step = remaining <= 201 ? remaining - 1 : remaining - 201 < 2 ? 150 : 200;
        dir += "/" + std::string(step, 'p');
    }
    return dir;
}

// A directory of exactly length characters below top, laid out as an
// installation with cqev in it.
std::string deepInstallation(const Installation &inst, size_t length)
{
    // The path is resolved before padding because the launcher measures the resolved one; a link
    // in the temporary directory's path would otherwise change the length.
    const std::string dir = paddedTo(canonical(inst.top()), length);
    // Creates the padded directories along with lib64, so it has to come before the files are
    // written.
    makeDirs(dir + "/lib64");
    writeFile(dir + "/qev.sig", kSigFile);
    copyFile(kFixture, dir + "/lib64/cqev64", 0755);
    copyFile(kCqev, dir + "/cqev", 0755);
    return dir;
}

TEST(LauncherInstallDir, SlashIsAppendedWhateverTheLength)
{
    REQUIRE_ROOT();
    // With the slash appended, the first three lengths become 1022, 1023 and 1024, and the last is
    // well beyond them. Each pass has an installation of its own, so a record left by an earlier
    // length cannot satisfy a later one.
    for (size_t length : {1021u, 1022u, 1023u, 1500u}) {
        Installation inst;
        const std::string dir = deepInstallation(inst, length);
        // Stops the test if the temporary directory's own path was already too long to be padded
        // to this length.
        ASSERT_EQ(dir.size(), length);
        ChildResult r = inst.run({dir + "/cqev"});
        ASSERT_EQ(r.exitStatus, 0) << length << "\n" << r.out << r.err;
        EXPECT_EQ(inst.record().args.at(0), dir + "/lib64/cqev64") << length;
    }
}

// The slash makes 2043 into 2044 and "lib64" brings it to 2049, one over the limit of 2048. The
// launcher has to stop with the message and not go on with a shortened path.
TEST(LauncherInstallDir, PathOverTheStringLimitEndsThroughStringCat)
{
    REQUIRE_ROOT();
    Installation inst;
    const std::string dir = deepInstallation(inst, 2043); // binPath: 2044 + 5
    ChildResult r = inst.run({dir + "/cqev"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "QEV Error: launcher argument too long (2049 > 2048 ). Exiting.\n");
    EXPECT_FALSE(inst.record().ran);
}

TEST(LauncherInstallDir, TabInPathIsAllowed)
{
    REQUIRE_ROOT();
    // The character filter applied to user arguments must not touch the installation path: with
    // the tab dropped, the path would name a directory that does not exist.
    Installation inst("tab\there");
    const std::string cqev = inst.place("cqev", kCqev);
    ChildResult r = inst.run({cqev});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(inst.record().args.at(0), inst.resolved() + "lib64/cqev64");
}

// --- failures ----------------------------------------------------------------

struct FailureRow {
    const char *what;
    // The name of the installation directory itself, so a row can put a space in it.
    const char *installName;
    // Places the launcher, sets how it is started, and may then damage the installation.
    std::function<void(const Installation &, ProgramRun &)> setup;
    // Expected standard output and standard error; "$INST" is the resolved
    // installation directory.
    const char *out;
    // Compared literally: unlike out, it is not passed through expand().
    const char *err;
};

// Replaces each "$INST", five characters long, with inst. The search restarts at the beginning
// every time, so inst must not contain "$INST" itself or the loop would not end.
std::string expand(std::string text, const std::string &inst)
{
    for (size_t at; (at = text.find("$INST")) != std::string::npos;)
        text.replace(at, 5, inst);
    return text;
}

// The replacement for $INST ends in a slash: "$INSTcqev" is a plain path, while "$INST/qev.sig"
// comes out with two slashes, as the launcher prints it. The realpath failures are the rows that
// write to standard error; the others use standard output.
const FailureRow kFailureRows[] = {
    {"bare name without a slash", "inst",
     [](const Installation &i, ProgramRun &r) {
         // exe says which file is executed, so the launcher starts even though argv[0] gives no
         // directory.
         r.exe = i.place("cqev", kCqev);
         r.argv = {"cqev"};
     },
     "QEV Error: Launcher - cannot determine current path to qev; start it by its full path: $INSTcqev. Exiting.\n",
     ""},
    {"started through PATH under the name qev", "inst",
     [](const Installation &i, ProgramRun &r) {
         // The file is cqev but the message suggests "$INSTqev": the directory comes from the
         // running file and the last part from the name it was called by.
         r.exe = i.place("cqev", kCqev);
         r.argv = {"qev"};
     },
     "QEV Error: Launcher - cannot determine current path to qev; start it by its full path: $INSTqev. Exiting.\n",
     ""},
    {"empty argument vector", "inst",
     [](const Installation &i, ProgramRun &r) {
         // With no argv[0] to take a name from, the message falls back to cqev.
         r.exe = i.place("cqev", kCqev);
         r.argvEmpty = true;
     },
     "QEV Error: Launcher - cannot determine current path to qev; start it by its full path: $INSTcqev. Exiting.\n",
     ""},
    {"directory part that does not exist", "inst",
     [](const Installation &i, ProgramRun &r) {
         r.exe = i.place("cqev", kCqev);
         r.argv = {i.top() + "/missing/cqev"};
     },
     "", "QEV Error: realpath failed: No such file or directory\n"},
    {"directory part that is a file", "inst",
     [](const Installation &i, ProgramRun &r) {
         // qev.sig is a regular file, so using it as a directory fails with a different error from
         // the missing directory above.
         r.exe = i.place("cqev", kCqev);
         r.argv = {i.dir() + "/qev.sig/cqev"};
     },
     "", "QEV Error: realpath failed: Not a directory\n"},
    {"space in the installation directory", "my app",
     [](const Installation &i, ProgramRun &r) { r.argv = {i.place("cqev", kCqev)}; },
     "\n QEV Error: launcher - path = $INST\n"
     "  Spaces in path to QEV application are not supported on this platform.\n"
     "  Please move installation to path without embedded spaces. Exiting.\n\n",
     ""},
    {"space reached through a linked directory", "sp ace",
     [](const Installation &i, ProgramRun &r) {
         // The path as typed has no space. The refusal shows that the check is made on the
         // resolved path, which is also the one printed.
         i.place("cqev", kCqev);
         ASSERT_EQ(symlink(i.dir().c_str(), (i.top() + "/link").c_str()), 0);
         r.argv = {i.top() + "/link/cqev"};
     },
     "\n QEV Error: launcher - path = $INST\n"
     "  Spaces in path to QEV application are not supported on this platform.\n"
     "  Please move installation to path without embedded spaces. Exiting.\n\n",
     ""},
    {"missing qev.sig", "inst",
     [](const Installation &i, ProgramRun &r) {
         r.argv = {i.place("cqev", kCqev)};
         unlink((i.dir() + "/qev.sig").c_str());
     },
     "QEV Error: launcher - unable to open qev signature file: $INST/qev.sig: No such file or "
     "directory. Please reinstall QEV. Exiting.\n",
     ""},
    {"short qev.sig", "inst",
     [](const Installation &i, ProgramRun &r) {
         r.argv = {i.place("cqev", kCqev)};
         // Leaves only part of the signature file's content, so that opening it succeeds and
         // reading it falls short.
         writeFile(i.dir() + "/qev.sig", std::string(kSigFile, 64));
     },
     "QEV Error: launcher - error short read on qev.sig file. Please reinstall QEV. Exiting.\n", ""},
    {"missing wrapper: a refusal naming it", "inst",
     [](const Installation &i, ProgramRun &r) {
         r.argv = {i.place("cqev", kCqev)};
         unlink((i.dir() + "/lib64/cqev64").c_str());
     },
     "QEV Error: launcher - cannot start the wrapper $INSTlib64/cqev64: No such file or directory. Exiting.\n", ""},
    {"wrapper not executable: a refusal with the exec's error", "inst",
     [](const Installation &i, ProgramRun &r) {
         r.argv = {i.place("cqev", kCqev)};
         // Root passes ordinary permission checks, but the kernel still refuses to execute a file
         // with no execute bit, so this row works although the test runs as root.
         chmod((i.dir() + "/lib64/cqev64").c_str(), 0644);
     },
     "QEV Error: launcher - cannot start the wrapper $INSTlib64/cqev64: Permission denied. Exiting.\n", ""},
};

void PrintTo(const FailureRow &c, std::ostream *os)
{
    *os << c.what;
}

class LauncherFailure : public ::testing::TestWithParam<FailureRow> {};

TEST_P(LauncherFailure, MessageStreamAndStatus)
{
    REQUIRE_ROOT();
    const FailureRow &c = GetParam();
    Installation inst(c.installName);
    ProgramRun run;
    // The environment and working directory are set before setup runs, so a row could replace
    // them.
    run.env = inst.baseEnv();
    run.cwd = inst.work();
    c.setup(inst, run);
    ChildResult r = runProgram(run);
    EXPECT_EQ(r.exitStatus, 1) << c.what;
    // The directory is resolved the same way as the launcher does it, with the slash added that
    // the table's texts count on.
    EXPECT_EQ(r.out, expand(c.out, canonical(inst.dir()) + "/")) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    // An exit status of 1 alone would not show that the launcher stopped before starting the
    // wrapper; the absent record does.
    EXPECT_FALSE(inst.record().ran) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Table, LauncherFailure, ::testing::ValuesIn(kFailureRows));

// Runs the launcher from a child that first shapes its own process state.
ChildResult execFrom(const std::function<void()> &prepare, const std::string &exe,
                     const Strings &args, const Strings &env)
{
    return runInChild([&] {
        // Runs in the child, so a changed directory or closed stream does not affect the test
        // process.
        prepare();
        std::vector<char *> argv, envp;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        // The arrays hold pointers into the strings of args and env, which outlive the call, and
        // execve needs both arrays to end in a null pointer.
        argv.push_back(nullptr);
        for (const std::string &e : env)
            envp.push_back(const_cast<char *>(e.c_str()));
        envp.push_back(nullptr);
        execve(exe.c_str(), argv.data(), envp.data());
        // Reached only when execve failed. _exit skips the exit handlers and buffered output
        // inherited from the test process; 127, like the 126 used by the prepare steps, cannot be
        // mistaken for a status the tests expect.
        _exit(127);
    });
}

TEST(LauncherWorkingDir, UnknownWorkingDirectory)
{
    REQUIRE_ROOT();
    Installation inst;
    const std::string cqev = inst.place("cqev", kCqev);
    const std::string gone = inst.top() + "/gone";
    makeDirs(gone);
    const std::string deep = inst.top() + "/deep";
    makeDirs(deep);
    const char *msg =
        "QEV Error: launcher - unable to determine local current working directory. Exiting.\n";

    // The child enters the directory and then removes it, so it still has a working directory but
    // one without a path. The launcher is executed by its absolute path, which does not depend on
    // it.
    ChildResult r = execFrom([&] {
        if (chdir(gone.c_str()) != 0 || rmdir(gone.c_str()) != 0)
            _exit(126);
    }, cqev, {cqev}, inst.baseEnv());
    EXPECT_EQ(r.exitStatus, 1) << "removed working directory";
    EXPECT_EQ(r.out, msg);

    r = execFrom([&] { // longer than the platform's path limit
        if (chdir(deep.c_str()) != 0)
            _exit(126);
        // Twenty levels of 250 characters and a slash make over 5000, more than Linux's PATH_MAX
        // of 4096. They are created and entered one at a time because a single path of that length
        // would be rejected.
        for (int i = 0; i < 20; ++i)
            if (mkdir(std::string(250, 'w').c_str(), 0755) != 0 ||
                chdir(std::string(250, 'w').c_str()) != 0)
                _exit(126);
    }, cqev, {cqev}, inst.baseEnv());
    EXPECT_EQ(r.exitStatus, 1) << "working directory over PATH_MAX";
    EXPECT_EQ(r.out, msg);
    // Checked once for both runs: neither may have reached the wrapper.
    EXPECT_FALSE(inst.record().ran);
}

TEST(LauncherWorkingDir, OverTheStringLimitEndsThroughStringCat)
{
    REQUIRE_ROOT();
    Installation inst;
    const std::string cqev = inst.place("cqev", kCqev);
    // The 2040 characters and the 14 of "--localCmdDir=" make the 2054 in the message. The
    // directory alone is within the limit; the argument built from it is not.
    const std::string cwd = paddedTo(canonical(inst.work()), 2040);
    makeDirs(cwd);
    ProgramRun run;
    run.argv = {cqev};
    run.env = inst.baseEnv();
    run.cwd = cwd;
    ChildResult r = runProgram(run);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "QEV Error: launcher argument too long (2054 > 2048 ). Exiting.\n");
}

// --- privilege ---------------------------------------------------------------

TEST(LauncherPrivilege, NonRootIsRefusedWithoutUnpriv)
{
    if (!canDropPrivileges())
        GTEST_SKIP() << "needs root to run as the unprivileged test user";
    Installation inst;
    const std::string cqev = inst.place("cqev", kCqev);
    // The last argument runs the launcher as the unprivileged user. Although -d is given, the
    // output below holds nothing but the refusal, so the privilege check comes before the debug
    // lines.
    ChildResult r = inst.run({cqev, "-d"}, inst.baseEnv(), "", true);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "QEV Error: You must run qev / cqev as root, or via sudo! Exiting.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(inst.record().ran);
}

TEST(LauncherPrivilege, NonRootWithUnprivIsWarnedAndRuns)
{
    if (!canDropPrivileges())
        GTEST_SKIP() << "needs root to run as the unprivileged test user";
    Installation inst;
    const std::string cqev = inst.place("cqev", kCqev);
    ChildResult r = inst.run({cqev, "--unpriv"}, inst.baseEnv(), "", true);
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(r.out,
              "QEV Warning: qev is running as non-privileged user -- results may be inaccurate.\n");
    FixtureRecord rec = inst.record();
    // The option that permits the run is also handed on to the wrapper.
    EXPECT_EQ(rec.args, expectedArgs(inst.resolved(), inst.workResolved(), startTimeOf(rec),
                                     {"--unpriv"}));
}

// --- GUI mode ----------------------------------------------------------------

TEST(LauncherGui, DisplayAndAuthorityLeadTheEnvironmentAndStreamsGoToNull)
{
    REQUIRE_ROOT();
    Installation inst;
    inst.place("cqev", kCqev);
    const std::string qev = inst.dir() + "/qev";
    ASSERT_EQ(symlink("cqev", qev.c_str()), 0);
    const std::string rec = "QEV_FIXTURE_RECORD=" + inst.recordPath();
    // DISPLAY2 catches a match by prefix alone, and having both SUDO_USER and USER shows which one
    // decides the authority file's path.
    const Strings env = {"PATH=/usr/bin:/bin", "DISPLAY2=two", "DISPLAY=:0",
                         "SUDO_USER=alice", "USER=bob", rec};
    ChildResult r = inst.run({qev}, env);
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    FixtureRecord got = inst.record();
    // DISPLAY moves to the front, followed by an XAUTHORITY that the caller did not set, built
    // from SUDO_USER. The rest keep their order and the launch note comes last.
    EXPECT_EQ(got.env, (Strings{"DISPLAY=:0", "XAUTHORITY=/home/alice/.Xauthority",
                                "PATH=/usr/bin:/bin", "DISPLAY2=two", "SUDO_USER=alice",
                                "USER=bob", rec, launchNote(got, "qev", "gui", inst.workResolved())}));
    EXPECT_EQ(got.args, expectedArgs(inst.resolved(), inst.workResolved(), startTimeOf(got), {}))
        << "no argument names the mode";
    EXPECT_EQ(got.fds[1], "/dev/null");
    EXPECT_EQ(got.fds[2], "/dev/null");
}

TEST(LauncherGui, DebugLinesComeBeforeTheRedirection)
{
    REQUIRE_ROOT();
    Installation inst;
    const std::string qev = inst.place("qev", kCqev);
    const std::string rec = "QEV_FIXTURE_RECORD=" + inst.recordPath();
    // There is no DISPLAY here and XAUTHORITY is already set, so the launcher has nothing to move
    // or make up and the environment keeps its order.
    ChildResult r = inst.run({qev, "-d"}, {"XAUTHORITY=/x", rec, "USER=root"});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    FixtureRecord got = inst.record();
    // In GUI mode the wrapper's output goes to the null device, so these lines can be captured
    // only if the launcher prints them before redirecting.
    EXPECT_EQ(r.out, debugLines(startTimeOf(got), inst));
    EXPECT_EQ(got.env, (Strings{"XAUTHORITY=/x", rec, "USER=root", launchNote(got, "qev", "gui", inst.workResolved())}));
}

// --- descriptors -------------------------------------------------------------

TEST(LauncherDescriptors, ClosedStandardStreamsAreOpenedOnNull)
{
    REQUIRE_ROOT();
    Installation inst;
    const std::string cqev = inst.place("cqev", kCqev);
    // With all three closed, the next file opened would get descriptor 0. The launcher has to fill
    // 0 to 2 first, or the signature file could take the place of a standard stream and the debug
    // lines could be written to whatever held 1.
    ChildResult r = execFrom([] {
        close(0);
        close(1);
        close(2);
    }, cqev, {cqev, "-d"}, inst.baseEnv());
    // No output is added to a failure message here, as the child had no streams to write to.
    ASSERT_EQ(r.exitStatus, 0);
    FixtureRecord rec = inst.record();
    ASSERT_TRUE(rec.ran);
    for (int fd = 0; fd <= 2; ++fd)
        EXPECT_EQ(rec.fds[fd], "/dev/null") << fd;
    EXPECT_FALSE(hasDescriptorTo(rec, canonical(inst.dir()) + "/qev.sig"));
}

} // namespace
