// cqev64 end to end: copies of the built wrapper in temporary installations,
// started the way the launcher starts them, with a stand-in libqev.so that
// records what reaches RunPerl.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "build_settings.h"
#include "child.h"
#include "files.h"
#include "oracle.h"
#include "record.h"
#include "stage.h"

namespace {

// Ends in a colon because the caller's directories are appended to it. The name and the fixed
// directories make 48 characters, the figure behind the limits in StringLimits.
const char kForcedPath[] = "PATH=/bin:/usr/bin:/sbin:/usr/sbin:/usr/ccs/bin:";
// The fixed directories alone: what an absent or empty PATH leaves.
const char kFixedPath[] = "PATH=/bin:/usr/bin:/sbin:/usr/sbin:/usr/ccs/bin";
// Relative to the installation directory. The wrapper reports into this file when it is there
// already and does not create it.
const char kStatusRel[] = "qev-remote-results/ApplicationLogs/status.txt";
// Two well-formed records of 64 hex digits and a newline. Their text also goes into the launch
// token, which is an HMAC over this file.
const char kSigRecords[] =
    "0d1f2e3c4b5a69788796a5b4c3d2e1f00112233445566778899aabbccddeeff0\n"
    "ff00ee11dd22cc33bb44aa5599668877a1b2c3d4e5f60718293a4b5c6d7e8f90\n";

// INST/lib64/cqev64, INST/lib64/libqev.so (the recorder), INST/qev.sig, INST/bin.
struct Installation {
    // Stays the first member, since the other paths lie below it and the directory is to outlive
    // them.
    TempDir tmp;
    std::string dir;
    std::string record;

    // The directory's name can be chosen, because some tests need a blank or a tab in the
    // installation path.
    explicit Installation(const std::string &name = "inst")
    {
        dir = tmp / name;
        StagePlan plan;
        plan.wrapper = QEV_TEST_CQEV64;
        plan.runtime = QEV_TEST_FIXTURE_RUNTIME;
        plan.sigText = kSigRecords;
        plan.bin = true;
        stageInstallation(dir, plan);
        record = tmp / "record";
        writeFile(record, "", 0666); // the unprivileged runs write it too
    }
    std::string wrapper() const { return dir + "/lib64/cqev64"; }
    // The wrapper resolves its base path, so expected output uses this form. dir can differ from
    // it when the temporary directory is reached through a link.
    std::string resolved() const { return canonical(dir); }
    std::string statusFile() const { return dir + "/" + kStatusRel; }
    // Creates the directory and the file that switch reporting on. Mode 0666 lets an unprivileged
    // wrapper write it as well.
    void makeStatusFile(const std::string &content) const
    {
        makeDirs(dir + "/qev-remote-results/ApplicationLogs");
        writeFile(statusFile(), content, 0666);
    }
};

// The launcher's kind of command line: the wrapper's path twice, its
// working directory and start time, then the user's arguments.
std::vector<std::string> launcherArgs(const Installation &in, const std::vector<std::string> &user)
{
    // Four strings come before the user's, so the first user argument has index 4 for the wrapper.
    // The application sees it at index 8, after the wrapper's five strings and the launcher's
    // remaining three.
    std::vector<std::string> argv = {in.wrapper(), in.wrapper(), "--localCmdDir=/home/u", "--starttime=123"};
    argv.insert(argv.end(), user.begin(), user.end());
    return argv;
}

// Keeps the program to run apart from argv[0], so a test can start the real wrapper under any
// start path. The environment holds the recorder's variable and what the caller adds, so there is
// no PATH unless a test passes one.
ProgramRun wrapperRun(const Installation &in, const std::vector<std::string> &argv,
                      const std::vector<std::string> &env = {})
{
    ProgramRun run;
    run.argv = argv;
    run.exe = in.wrapper();
    run.env = {"QEV_FIXTURE_RECORD=" + in.record};
    run.env.insert(run.env.end(), env.begin(), env.end());
    // Relative start paths such as "./lib64/cqev64" are resolved from here.
    run.cwd = in.dir;
    return run;
}

// The usual way to start the wrapper. Tests that need another argv[0] or another user go through
// wrapperRun.
ChildResult runWrapper(const Installation &in, const std::vector<std::string> &user,
                       const std::vector<std::string> &env = {})
{
    return runProgram(wrapperRun(in, launcherArgs(in, user), env));
}

// The rendered template, which takes the start time three times, is hashed to give the HMAC key,
// and the signature file is the message. The start time must be the one the application received,
// not the launcher's 123.
std::string expectedToken(unsigned starttime, const std::string &sigPath)
{
    char rendered[80];
    snprintf(rendered, sizeof rendered, QEV_TOKEN_TEMPLATE, starttime, starttime, starttime);
    return oracleFileHmac(oracleSha3(rendered), sigPath);
}

// An empty string passes too, so callers check the length on their own.
bool isLowerHex(const std::string &s)
{
    return s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Shared by the tests in which the installation directory cannot be derived from argv[0].
const char kCannotDeterminePath[] = "QEV Error: wrapper - cannot determine current path to qev. Exiting.\n";

} // namespace

// Follows one plain run from the launcher's arguments to what RunPerl receives, including the
// globals the application reads.
TEST(WrapperRun, HandsTheApplicationItsCommandLine)
{
    Installation in;
    ChildResult r = runWrapper(in, {"x"});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    Record rec = readRecord(in.record);
    ASSERT_TRUE(rec.ran());
    std::string inst = in.resolved();

    std::vector<std::string> argv = rec.all("argv");
    // Five strings of the wrapper's own and the launcher's five without argv[0] make nine.
    ASSERT_EQ(rec.one("argc"), "9");
    ASSERT_EQ(argv.size(), 9u);
    EXPECT_EQ(rec.one("argvEndsInNull"), "1");
    // The double slash arises because the resolved base path keeps a slash at its end and
    // "/bin/QEV.pm" is added to it.
    EXPECT_EQ(argv[0], inst + "//bin/QEV.pm");
    EXPECT_EQ(argv[1], inst + "//bin/QEV.pm");
    // "--run" takes 5 characters and the token 64.
    EXPECT_EQ(argv[2].size(), 69u);
    EXPECT_EQ(argv[2].substr(0, 5), "--run");
    EXPECT_TRUE(isLowerHex(argv[2].substr(5))) << argv[2];
    EXPECT_EQ(argv[3], "--localCmdDir=" + inst);
    ASSERT_EQ(argv[4].substr(0, 12), "--starttime=");
    unsigned long started = std::stoul(argv[4].substr(12));
    // Masked to 31 bits, the range the wrapper's start time is kept in, so that the two can be
    // subtracted.
    unsigned long now = static_cast<unsigned long>(time(nullptr)) & 0x7fffffffUL;
    // The subtraction is unsigned: a start time later than now would wrap to a huge number and
    // fail as well.
    EXPECT_LE(now - started, 60u) << argv[4];
    EXPECT_EQ(argv[5], in.wrapper());
    EXPECT_EQ(argv[6], "--localCmdDir=/home/u");
    // The launcher's values are handed on behind the wrapper's own. Both forms of --starttime are
    // present, and the token belongs to the first.
    EXPECT_EQ(argv[7], "--starttime=123");
    EXPECT_EQ(argv[8], "x");

    // The token is the HMAC of qev.sig under the SHA3-256 of the template
    // rendered with the start time the application was given.
    EXPECT_EQ(argv[2].substr(5), expectedToken(static_cast<unsigned>(started), in.dir + "/qev.sig"));

    EXPECT_EQ(rec.one("cwd"), inst);
    EXPECT_EQ(rec.one("myResolvedPath"), inst + "/");
    EXPECT_EQ(rec.one("debugEnabled"), "0");
    EXPECT_EQ(rec.one("updatestatus"), "0");
    EXPECT_EQ(rec.one("isremote"), "0");
    EXPECT_EQ(rec.one("rungui"), "0");
    EXPECT_EQ(rec.one("nofaildeps"), "0");
    EXPECT_EQ(rec.one("startUpUserName"), "(null)");
    EXPECT_EQ(rec.one("statusFile"), "(null)");
    // A root run says nothing of its own.
    EXPECT_EQ(r.out, "fixture-stdout\n");
}

// With nothing after argv[0] there is nothing to copy, which leaves the wrapper's own five strings
// and the closing null pointer.
TEST(WrapperRun, StartedWithItsPathAloneHandsOnFiveStrings)
{
    Installation in;
    ChildResult r = runProgram(wrapperRun(in, {in.wrapper()}));
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    Record rec = readRecord(in.record);
    EXPECT_EQ(rec.one("argc"), "5");
    EXPECT_EQ(rec.all("argv").size(), 5u);
    EXPECT_EQ(rec.one("argvEndsInNull"), "1");
}

// Changes nothing but the content of qev.sig between runs. An empty file is accepted and still
// gives a token, the HMAC of an empty message.
TEST(WrapperRun, TokenFollowsTheSignatureFile)
{
    Installation in;
    for (const char *content : {kSigRecords, "", "1111111111111111111111111111111111111111111111111111111111111111\n"}) {
        writeFile(in.dir + "/qev.sig", content);
        ChildResult r = runWrapper(in, {});
        ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
        std::vector<std::string> argv = readRecord(in.record).all("argv");
        ASSERT_GE(argv.size(), 5u);
        // Read from each run's own arguments, because the clock may move on between runs and the
        // token depends on it.
        unsigned started = static_cast<unsigned>(std::stoul(argv[4].substr(12)));
        EXPECT_EQ(argv[2], "--run" + expectedToken(started, in.dir + "/qev.sig")) << "qev.sig: " << content;
    }
}

// Options meant for the wrapper are blanked and not removed, so the others keep their positions:
// seven user arguments give 8 + 7 = 15 strings. "-dd" reaches the application as "-d".
TEST(WrapperRun, RewritesItsOwnOptionsForTheApplication)
{
    Installation in;
    ChildResult r = runWrapper(in, {"-dd", "--nodep", "--startUpUserName=", "--startUpUserName=alice",
                                    "--startUpUserNameXbob", "--clean", "-ds"});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    Record rec = readRecord(in.record);
    std::vector<std::string> argv = rec.all("argv");
    ASSERT_EQ(argv.size(), 15u);
    std::vector<std::string> user(argv.begin() + 8, argv.end());
    EXPECT_EQ(user, (std::vector<std::string>{"-d", "", "", "--startUpUserName=alice", "--startUpUserNameXbob",
                                              "--clean", "-ds"}));
    EXPECT_EQ(rec.one("nofaildeps"), "1");
    // The entry with X in place of the equals sign is handed on unchanged and does not set the
    // name, so alice remains although it comes later.
    EXPECT_EQ(rec.one("startUpUserName"), "alice");
    EXPECT_EQ(rec.one("debugEnabled"), "1"); // the last debug option decides
}

// Options are matched whole and by case, so "-D" and "-ddd" leave the level at 0. With two valid
// ones the later decides, even when it lowers the level, as in "-dd" and then "-d".
TEST(WrapperRun, LastDebugOptionDecidesTheLevel)
{
    struct Case {
        std::vector<std::string> args;
        const char *level;
    } cases[] = {
        {{}, "0"}, {{"-d"}, "1"}, {{"-ds"}, "1"}, {{"-dd"}, "2"}, {{"-dd", "-d"}, "1"}, {{"-d", "-dd"}, "2"},
        {{"-D"}, "0"}, {{"-ddd"}, "0"},
    };
    for (const Case &c : cases) {
        Installation in;
        ChildResult r = runWrapper(in, c.args);
        ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
        EXPECT_EQ(readRecord(in.record).one("debugEnabled"), c.level) << testing::PrintToString(c.args);
    }
}

// "-d" sits at index 4 of the wrapper's arguments, so the echo begins with index 5. The option
// that turns it on is not shown itself.
TEST(WrapperRun, EchoesEachEntryAfterTheFirstDebugOption)
{
    Installation in;
    ChildResult r = runWrapper(in, {"-d", "y", "--nodep", "-dd"});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    // The echo shows the entries as given, before any rewriting.
    EXPECT_EQ(r.out, "!wrapper:(Arguments passed to wrapper - agvc[5]=y\n"
                     "!wrapper:(Arguments passed to wrapper - agvc[6]=--nodep\n"
                     "!wrapper:(Arguments passed to wrapper - agvc[7]=-dd\n"
                     "fixture-stdout\n");

    // Without a debug option the wrapper adds nothing to the application's output.
    ChildResult quiet = runWrapper(in, {"y"});
    EXPECT_EQ(quiet.out, "fixture-stdout\n");
}

// A tab and bytes above the ASCII range are dropped, while 0x7f is kept. An argument that loses
// all its characters stays as an empty string, so the count remains 8 + 3 = 11.
TEST(WrapperRun, FiltersTheUsersArguments)
{
    Installation in;
    ChildResult r = runWrapper(in, {"x\ty", "\xc3\xa9", "sp ace\x7f"});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    std::vector<std::string> argv = readRecord(in.record).all("argv");
    ASSERT_EQ(argv.size(), 11u);
    EXPECT_EQ(argv[8], "xy");
    EXPECT_EQ(argv[9], "");
    EXPECT_EQ(argv[10], "sp ace\x7f");
    // One message is printed for each dropped byte, with a star in its place. The accented letter
    // has two bytes in UTF-8 and thus two identical lines.
    EXPECT_EQ(r.out, "QEV Info: wrapper - invalid ascii character dropped from command line arg - x*y.\n"
                     // both bytes masked before the first message
                     "QEV Info: wrapper - invalid ascii character dropped from command line arg - **.\n"
                     "QEV Info: wrapper - invalid ascii character dropped from command line arg - **.\n"
                     "fixture-stdout\n");
}

// A variable is dropped when its name occurs anywhere in the new PATH string: "local" goes because
// the caller's PATH brought in /usr/local/bin, and "TH" is part of "PATH" itself. MANPATH does not
// occur there and stays. Entries without a name or without an equals sign are dropped too.
TEST(WrapperRun, EnvironmentGetsTheForcedPathAndLosesNamesFoundInIt)
{
    // Of the inherited PATH the absolute entries are kept: "::.:bin:/opt/x::./y:/usr/local/bin:"
    // leaves /opt/x and /usr/local/bin. When none is left, the fixed directories stand without a
    // colon at the end, which would mean the working directory.
    struct Case {
        const char *what;
        std::vector<std::string> env;
        std::vector<std::string> expected; // after the recorder's own entry
        std::string path;
    } cases[] = {
        {"PATH unset", {"HOME=/root"}, {"HOME=/root"}, kFixedPath},
        {"names inside the search path",
         {"PATH=/usr/local/bin", "local=1", "usr=2", "bin=3", "P=4", "TH=5", "HOME=/root", "TERM=xterm",
          "MANPATH=/m", "NOEQUALS", "=novalue", "PATH=/second", "ccs=6", "sbin=7"},
         {"HOME=/root", "TERM=xterm", "MANPATH=/m"},
         std::string(kForcedPath) + "/usr/local/bin"},
        {"empty PATH", {"PATH=", "QEV_EDITOR=vi"}, {"QEV_EDITOR=vi"}, kFixedPath},
        // each of them would search the working directory
        {"empty and relative entries", {"PATH=::.:bin:/opt/x::./y:/usr/local/bin:", "QEV_EDITOR=vi"}, {"QEV_EDITOR=vi"},
         std::string(kForcedPath) + "/opt/x:/usr/local/bin"},
        {"only relative entries", {"PATH=.:", "QEV_EDITOR=vi"}, {"QEV_EDITOR=vi"}, kFixedPath},
        {"variables that load or run the caller's code",
         {"OPENSSL_CONF=/h/c", "OPENSSL_ENGINES=/h", "OPENSSL_MODULES=/h", "PERL_USE_UNSAFE_INC=1",
          "PERLIO=:via(Evil)", "PYTHONPYCACHEPREFIX=/h", "PYTHONSTARTUP=/h/s", "RUBYOPT=-rx", "RUBYLIB=/h",
          "NODE_OPTIONS=--require=/h", "JAVA_TOOL_OPTIONS=-javaagent:/h", "_JAVA_OPTIONS=-Dx",
          "JDK_JAVA_OPTIONS=-Dx", "TZDIR=/h", "APP_OWN=kept"},
         {"APP_OWN=kept"},
         kFixedPath},
        {"locale, terminal and zone values as sudo checks them",
         {"LANG=C.UTF-8", "LANGUAGE=../../tmp/x", "LC_ALL=en_US.UTF-8", "LC_MESSAGES=%n", "LINGUAS=de/x",
          "TERM=xterm", "COLORTERM=/h", "TZ=Europe/Berlin", "TZ=/home/u/zone", "TZ=:/usr/share/zoneinfo/UTC",
          "TZ=Europe/../../../home/u/zone"},
         {"LANG=C.UTF-8", "LC_ALL=en_US.UTF-8", "TERM=xterm", "TZ=Europe/Berlin", "TZ=:/usr/share/zoneinfo/UTC"},
         kFixedPath},
    };
    for (const Case &c : cases) {
        Installation in;
        ChildResult r = runWrapper(in, {}, c.env);
        ASSERT_EQ(r.exitStatus, 0) << c.what << r.out << r.err;
        // PATH comes first, then the other variables in the order given. The whole environment is
        // compared, so a variable too many fails as surely as a missing one.
        std::vector<std::string> expected = {c.path, "QEV_FIXTURE_RECORD=" + in.record};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(readRecord(in.record).all("env"), expected) << c.what;
    }
}

// A string may have 2048 characters and not one more. For PATH the 48 fixed characters count too:
// 48 + 2000 = 2048 goes ahead, 48 + 2001 = 2049 is refused.
TEST(WrapperRun, StringLimits)
{
    struct Case {
        const char *what;
        std::string path;     // inherited PATH, empty for none
        std::string argument; // one user argument, empty for none
        const char *failure;  // expected stdout, null when the run goes ahead
    } cases[] = {
        {"PATH of 2000", "/" + std::string(1999, 'a'), "", nullptr},
        {"PATH of 2001", "/" + std::string(2000, 'a'), "",
         "QEV Error: wrapper argument too long (2049 > 2048 ). Exiting.\n"},
        {"argument of 2048", "", std::string(2048, 'b'), nullptr},
        {"argument of 2049", "", std::string(2049, 'b'),
         "QEV Error: wrapper argument too long (2049 > 2048 ). Exiting.\n"},
    };
    for (const Case &c : cases) {
        Installation in;
        std::vector<std::string> env;
        if (!c.path.empty())
            env.push_back("PATH=" + c.path);
        std::vector<std::string> user;
        if (!c.argument.empty())
            user.push_back(c.argument);
        ChildResult r = runWrapper(in, user, env);
        if (c.failure == nullptr) {
            ASSERT_EQ(r.exitStatus, 0) << c.what << r.out;
            Record rec = readRecord(in.record);
            if (!c.path.empty()) {
                // Shows that the longest accepted PATH arrives whole and was not cut to fit.
                EXPECT_EQ(rec.all("env").at(0).size(), 2048u) << c.what;
            } else {
                EXPECT_EQ(rec.all("argv").back(), c.argument) << c.what;
            }
        } else {
            EXPECT_EQ(r.exitStatus, 1) << c.what;
            EXPECT_EQ(r.out, c.failure) << c.what;
            // The refusal has to come before the application is started.
            EXPECT_FALSE(readRecord(in.record).ran()) << c.what;
        }
    }
}

// "--gui" counts anywhere within an argument, as in "x--guiy", but with its case as written.
// Either that or a debug option keeps standard error open.
TEST(WrapperRun, StandardErrorIsSilencedUnlessDebuggingOrGui)
{
    struct Case {
        std::vector<std::string> args;
        bool kept;
        const char *gui;
    } cases[] = {
        {{}, false, "0"},          {{"-d"}, true, "0"},
        {{"--gui"}, true, "1"},    {{"x--guiy"}, true, "1"},
        {{"--GUI"}, false, "0"},   {{"-dd"}, true, "0"},
    };
    for (const Case &c : cases) {
        Installation in;
        ChildResult r = runWrapper(in, c.args);
        ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
        Record rec = readRecord(in.record);
        std::string label = testing::PrintToString(c.args);
        // Checked from both sides: what arrived on the stream here and what descriptor 2 pointed
        // to in the application.
        EXPECT_EQ(r.err.find("fixture-stderr") != std::string::npos, c.kept) << label << r.err;
        EXPECT_EQ(rec.one("fd2") == "/dev/null", !c.kept) << label;
        // Standard output is never redirected.
        EXPECT_NE(r.out.find("fixture-stdout"), std::string::npos) << label;
        EXPECT_NE(rec.one("fd1"), "/dev/null") << label;
        EXPECT_EQ(rec.one("rungui"), c.gui) << label;
    }
}

// Status 256 or -256 would reach the parent as 0, since just the low eight bits of an exit status
// survive. Values out of range are therefore turned into 255.
TEST(WrapperRun, ExitsWithTheApplicationsStatus)
{
    // Expected on standard output, because the notice is given in the very runs where standard
    // error has been muted.
    const std::string notice = "QEV Error: wrapper - the application ended with status %d; start it with -d to "
                               "see its messages.\n";
    struct Case {
        const char *result; // what RunPerl returns
        std::vector<std::string> args;
        int status;
        bool noticed; // the one-line notice follows the application's output
    } cases[] = {
        {"0", {}, 0, false},
        {"1", {}, 1, true},
        {"7", {}, 7, true},
        {"255", {}, 255, true},
        // Out of range, as a foreign runtime may return: never success.
        {"256", {}, 255, true},
        {"-1", {}, 255, true},
        {"-256", {}, 255, true},
        // Standard error was not muted: the application's messages are there.
        {"7", {"-d"}, 7, false},
        {"7", {"--gui"}, 7, false},
        {"0", {"-d"}, 0, false},
    };
    for (const Case &c : cases) {
        std::string label = std::string(c.result) + " " + testing::PrintToString(c.args);
        Installation in;
        // Tells the recorder in the runtime library's place what RunPerl shall return.
        ChildResult r = runWrapper(in, c.args, {std::string("QEV_FIXTURE_RESULT=") + c.result});
        EXPECT_EQ(r.exitStatus, c.status) << label << r.out << r.err;
        EXPECT_TRUE(readRecord(in.record).ran()) << label;
        std::string expected = "fixture-stdout\n";
        if (c.noticed) {
            std::string line = notice;
            line.replace(line.find("%d"), 2, std::to_string(c.status));
            expected += line;
        }
        // The debug echo comes before the application's output.
        std::string out = r.out.substr(std::min(r.out.size(), r.out.find("fixture-stdout")));
        // If the application printed nothing, find gives npos, which min reduces to the length.
        // The remainder is then empty and this comparison fails, where substr would have thrown.
        EXPECT_EQ(out, expected) << label;
    }
}

// A missing file and one that ends inside a record are refused. "0123" and its newline are 5 bytes
// where a record needs 65.
TEST(WrapperRun, SignatureFileMustLoad)
{
    struct Case {
        const char *content; // null: no qev.sig
        std::string message;
    } cases[] = {
        {nullptr, "QEV Error: wrapper - unable to open qev signature file: %s//qev.sig: No such file or directory. "
                  "Please reinstall QEV. Exiting.\n"},
        {"0123\n", "QEV Error: wrapper - error short read on qev.sig file. Please reinstall QEV. Exiting.\n"},
    };
    for (const Case &c : cases) {
        Installation in;
        if (c.content == nullptr) {
            ASSERT_EQ(unlink((in.dir + "/qev.sig").c_str()), 0);
        } else {
            writeFile(in.dir + "/qev.sig", c.content);
        }
        ChildResult r = runWrapper(in, {});
        std::string message = c.message;
        size_t at = message.find("%s");
        // Just the first message holds the marker. Without this check, replace would throw for the
        // second.
        if (at != std::string::npos)
            message.replace(at, 2, in.resolved());
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.out, message);
        EXPECT_FALSE(readRecord(in.record).ran());
    }
}

// The runtime library is the checked lib64/libqev.so and nothing else: a
// missing or unloadable one is a refusal, never a search for another.
TEST(WrapperRun, RuntimeLibraryMustLoad)
{
    // The reason for a file that is no library begins with a descriptor path, since that is the
    // name the loader was given. The message still names the installed path first.
    struct Case {
        const char *name;
        const char *content; // null: no lib64/libqev.so
        std::string reason;  // after the path and ": "
    } cases[] = {
        {"missing", nullptr, "No such file or directory"},
        {"no shared object", "not an ELF file", "/proc/self/fd/"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Installation in;
        const std::string lib = in.dir + "/lib64/libqev.so";
        ASSERT_EQ(unlink(lib.c_str()), 0);
        if (c.content != nullptr)
            writeFile(lib, c.content);
        ChildResult r = runWrapper(in, {});
        const std::string head =
            "QEV Error: wrapper - cannot load the runtime library " + in.resolved() + "/lib64/libqev.so: " + c.reason;
        EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
        // Compares the beginning alone, because the rest of the reason is the dynamic loader's own
        // wording.
        EXPECT_EQ(r.out.substr(0, head.size()), head) << r.out;
        EXPECT_NE(r.out.find(". Exiting.\n"), std::string::npos) << r.out;
        EXPECT_FALSE(readRecord(in.record).ran());
    }
}

// The base path is argv[0] without its last twelve characters, the length of "lib64/cqev64". What
// these characters are is not checked, so "abcde/ghijkl" is accepted, but a slash has to stand
// before them.
TEST(WrapperStartPath, InstallationDirectoryFromTheStartPath)
{
    struct Case {
        const char *what;
        std::string argv0; // "@" stands for the installation directory
        bool accepted;
    } cases[] = {
        {"as installed", "@/lib64/cqev64", true},
        {"other twelve characters", "@/abcde/ghijkl", true},
        {"relative", "./lib64/cqev64", true},
        {"through a symbolic link", "@/link/lib64/cqev64", true},
        {"exactly twelve", "lib64/cqev64", false},
        {"no slash before the last twelve", "xlib64/cqev64", false},
        {"empty", "", false},
    };
    for (const Case &c : cases) {
        Installation in;
        // Leads from the installation back to itself. A start path through it must resolve to the
        // same directory, with "link" gone from the result.
        ASSERT_EQ(symlink(".", (in.dir + "/link").c_str()), 0);
        std::string argv0 = c.argv0;
        if (!argv0.empty() && argv0[0] == '@')
            argv0.replace(0, 1, in.dir);
        // The real wrapper is started in each case and argv[0] alone varies. The relative path
        // works because the run starts in the installation directory.
        ChildResult r = runProgram(wrapperRun(in, {argv0, "x"}));
        if (c.accepted) {
            ASSERT_EQ(r.exitStatus, 0) << c.what << r.out << r.err;
            Record rec = readRecord(in.record);
            EXPECT_EQ(rec.one("myResolvedPath"), in.resolved() + "/") << c.what;
            EXPECT_EQ(rec.all("argv").at(0), in.resolved() + "//bin/QEV.pm") << c.what;
        } else {
            EXPECT_EQ(r.exitStatus, 1) << c.what;
            EXPECT_EQ(r.out, kCannotDeterminePath) << c.what;
            EXPECT_FALSE(readRecord(in.record).ran()) << c.what;
        }
    }
}

// No argv[0] at all gets the same message as an empty one. The flag tells runProgram that the
// vector is meant to be empty.
TEST(WrapperStartPath, EmptyArgumentVectorIsRefused)
{
    Installation in;
    ProgramRun run = wrapperRun(in, {});
    run.argvEmpty = true;
    ChildResult r = runProgram(run);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, kCannotDeterminePath);
}

// The path has the right form, so the cut succeeds and the resolving fails. The message is seen
// without a debug option, so it is written before standard error is muted.
TEST(WrapperStartPath, UnresolvableBasePathIsReportedOnStandardError)
{
    Installation in;
    ChildResult r = runProgram(wrapperRun(in, {in.dir + "/missing/lib64/cqev64"}));
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "QEV Error: wrapper - realpath failed: No such file or directory\n");
}

// A blank is refused and a tab is not, so the check is for the space character and not for white
// space in general.
TEST(WrapperStartPath, SpaceInTheInstallationDirectoryIsRefusedTabIsNot)
{
    {
        Installation in("with space");
        ChildResult r = runWrapper(in, {});
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.out, "\nQEV Error: wrapper - Spaces in path to QEV application are not supported on "
                         "this platform. Exiting.\n\n");
        EXPECT_FALSE(readRecord(in.record).ran());
    }
    {
        Installation in("with\ttab");
        ChildResult r = runWrapper(in, {});
        ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
        EXPECT_EQ(readRecord(in.record).one("myResolvedPath"), in.resolved() + "/");
    }
}

// "-rs" marks the run as remote even when there is no status file. Reporting stays off, and the
// wrapper neither creates the file nor its directories.
TEST(WrapperStatus, RsWithoutStatusFileLeavesReportingOff)
{
    Installation in;
    ChildResult r = runWrapper(in, {"-rs"});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    Record rec = readRecord(in.record);
    EXPECT_EQ(rec.one("isremote"), "1");
    EXPECT_EQ(rec.one("updatestatus"), "0");
    EXPECT_EQ(rec.one("statusFile"), "(null)");
    EXPECT_EQ(r.out, "fixture-stdout\n");
    EXPECT_FALSE(fileExists(in.dir + "/qev-remote-results"));
}

// With "-dd" before "-rs", each line written to the status file is also echoed, which makes the
// order of the steps visible on standard output.
TEST(WrapperStatus, RsReusesTheStatusFileAndReportsEachStep)
{
    Installation in;
    // 201 old bytes, more than any status line has, so anything left of them would show up in the
    // final content.
    in.makeStatusFile(std::string(200, 'o') + "\n");
    ChildResult r = runWrapper(in, {"-dd", "-rs"});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "!wrapper:(Arguments passed to wrapper - agvc[5]=-rs\n"
                     "!wrapper: write to status file: Wrapper: start up.\n.\n"
                     "!wrapper: write to status file: Wrapper: verify file signatures.\n.\n"
                     "!wrapper: write to status file: Wrapper: env and argv updated.\n.\n"
                     "!wrapper: write to status file: Wrapper: initialization complete. Start application.\n.\n"
                     "fixture-stdout\n");
    Record rec = readRecord(in.record);
    EXPECT_EQ(rec.one("updatestatus"), "1");
    EXPECT_EQ(rec.one("isremote"), "1");
    EXPECT_EQ(rec.one("statusFile"), "open");
    // Emptied when opened; the last line is the longest, so it is all there is.
    EXPECT_EQ(rec.one("status"), "Wrapper: initialization complete. Start application.\n");

    // The stream stays open for the application, but not for its children;
    // the signature file is closed again.
    bool statusOpen = false;
    // An entry gives the descriptor, its close-on-exec flag and its path, with blanks between
    // them. The flag must be 1 for the status file.
    for (const std::string &fd : rec.all("open")) {
        EXPECT_EQ(fd.find("qev.sig"), std::string::npos) << fd;
        // "/status.txt" has 11 characters. The size is tested first so that the subtraction cannot
        // wrap round.
        if (fd.size() > 11 && fd.compare(fd.size() - 11, 11, "/status.txt") == 0) {
            statusOpen = true;
            EXPECT_EQ(fd.substr(fd.find(' ') + 1, 2), "1 ") << fd;
        }
    }
    // Without this the loop would also pass when the stream was not open at all.
    EXPECT_TRUE(statusOpen);
}

// Each status line is written from the start of the file over the one before, without cutting the
// file. A shorter line leaves the tail of a longer one visible.
TEST(WrapperStatus, FirstLineIsThirtyThreeBytes)
{
    // A start path refused after the first status line shows what lies
    // beneath it: the tail of the 33-byte first line, and nothing older.
    Installation in;
    in.makeStatusFile(std::string(200, 'o') + "\n");
    // "-rs" takes effect before the start path is examined, so a refused path still leaves status
    // lines behind.
    ChildResult r = runProgram(wrapperRun(in, {"lib64/cqev64", "-rs"}));
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, kCannotDeterminePath);
    std::string status = readFile(in.statusFile());
    // "Wrapper: start up." and its newline cover the first 19 bytes. The remaining 14 come from
    // the 33-byte line beneath.
    EXPECT_EQ(status, std::string("Wrapper: start up.\n") + std::string("wrapperinitializing status file.\n").substr(19));
    EXPECT_EQ(status.size(), 33u);
}

// A link in the status file's place leaves reporting off and its target unchanged. The run itself
// goes on.
TEST(WrapperStatus, StatusFileLinkIsNotFollowed)
{
    Installation in;
    makeDirs(in.dir + "/qev-remote-results/ApplicationLogs");
    std::string victim = in.tmp / "victim";
    writeFile(victim, "keep me\n");
    ASSERT_EQ(symlink(victim.c_str(), in.statusFile().c_str()), 0);
    ChildResult r = runWrapper(in, {"-rs"});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(readFile(victim), "keep me\n");
    EXPECT_EQ(readRecord(in.record).one("updatestatus"), "0");
}

// Without root the wrapper refuses to run unless "--unpriv" is given, and then it warns first.
// Each half has its own installation, so neither sees the other's record or status file.
TEST(WrapperPrivilege, NonRootRuns)
{
    if (!canDropPrivileges())
        GTEST_SKIP() << "needs root to run as another user";
    {
        Installation in;
        ProgramRun run = wrapperRun(in, launcherArgs(in, {"--unpriv"}));
        run.unprivileged = true;
        ChildResult r = runProgram(run);
        EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
        EXPECT_EQ(r.out, "QEV Warning: qev is running as non-privileged user -- results may be inaccurate.\n"
                         "fixture-stdout\n");
        EXPECT_TRUE(readRecord(in.record).ran());
    }
    {
        Installation in;
        // Starts out empty, so the refusal is expected to be the file's whole content.
        in.makeStatusFile("");
        ProgramRun run = wrapperRun(in, launcherArgs(in, {"x", "-rs"}));
        run.unprivileged = true;
        ChildResult r = runProgram(run);
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.out, "QEV Error:\nNote: You must run qev / cqev as root, or via sudo! Exiting.\n");
        EXPECT_FALSE(readRecord(in.record).ran());
        // "-rs" comes into effect in the scan, before the refusal.
        EXPECT_EQ(readFile(in.statusFile()), "wrapper: Error - insufficient privilege.\n");
    }
}

// A shell closes the three standard descriptors and then replaces itself with the wrapper, which
// therefore starts without them.
TEST(WrapperDescriptors, ClosedStandardStreamsAreOpenedOnDevNull)
{
    // Otherwise the status file would become the application's stdin.
    Installation in;
    in.makeStatusFile("");
    // The first string after the script becomes $0, here the wrapper's path, and the rest becomes
    // "$@". The exec thus starts the wrapper with the launcher's usual arguments.
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" <&- >&- 2>&-"};
    std::vector<std::string> wrapperArgs = launcherArgs(in, {"-rs"});
    argv.insert(argv.end(), wrapperArgs.begin(), wrapperArgs.end());
    ProgramRun run = wrapperRun(in, argv);
    // wrapperRun has set the wrapper as the program, while this run has to begin with the shell.
    run.exe = "/bin/sh";
    ChildResult r = runProgram(run);
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    Record rec = readRecord(in.record);
    EXPECT_EQ(rec.one("fd0"), "/dev/null");
    EXPECT_EQ(rec.one("fd1"), "/dev/null");
    EXPECT_EQ(rec.one("fd2"), "/dev/null");
    // The status file was opened all the same, on a descriptor above the three standard ones.
    EXPECT_EQ(rec.one("updatestatus"), "1");
}
