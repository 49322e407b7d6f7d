// The whole chain: cqev -> cqev64 -> libqev.so -> a Perl application that
// records what it received (bin/QEV.pm is tests/libqev/fixtures/recorder.pl).
#include "app_record.h"
#include "chain_support.h"
#include "files.h"
#include "oracle.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Ends in ":" because the caller's own PATH value is appended: PATH=/usr/local/bin arrives as
// these directories followed by /usr/local/bin.
const char *const kForcedPath = "PATH=/bin:/usr/bin:/sbin:/usr/sbin:/usr/ccs/bin:";
// The fixed directories alone: without a PATH of the caller's nothing follows them.
const char *const kFixedPath = "PATH=/bin:/usr/bin:/sbin:/usr/sbin:/usr/ccs/bin";

class Chain : public ::testing::Test {
protected:
    TempDir tmp;
    std::string inst = tmp / "app";
    std::string home = tmp / "home";
    std::string real;   // the installation directory as the programs resolve it
    std::string binDir; // the bin directory path the wrapper forms

    void SetUp() override
    {
        stageInstallation(inst, builtChain(QEV_RECORDER_PL));
        makeDirs(home);
        signApplication(inst);
        real = canonical(inst);
        // The double slash is deliberate: the expected script path is compared as exact text, not
        // as a resolved path.
        binDir = real + "//bin";
    }

    // The application's own files are signed, as a packaged one is.
    void behaviour(const std::string &perl)
    {
        writeFile(inst + "/bin/behaviour.pl", perl + "\n1;\n");
        // The earlier signature no longer matches once behaviour.pl is new or changed, so every
        // change of behaviour signs again.
        signApplication(inst);
    }

    AppRecord record() { return readAppRecord(inst + "/bin/record.txt"); }

    // Starts in home rather than in the installation, so the caller's directory and the
    // installation's show up as different --localCmdDir values.
    ChildResult run(const std::vector<std::string> &args,
                    const std::vector<std::string> &env = {"PATH=/usr/bin:/bin"}, bool unprivileged = false)
    {
        return runChain(inst, args, env, home, unprivileged);
    }
};

TEST_F(Chain, ApplicationCommandLine)
{
    struct Case {
        std::vector<std::string> user;     // after cqev
        std::vector<std::string> received; // what the application gets after the wrapper's path
    };
    const Case cases[] = {
        {{}, {}},
        {{"plain", "a\tb", "", "caf\xc3\xa9"}, {"plain", "ab", "", "caf"}},
        {{"--nodep", "--startUpUserName=", "--startUpUserName=alice", "--startUpUserNameXbob"},
         {"", "", "--startUpUserName=alice", "--startUpUserNameXbob"}},
        {{"--clean", "-e", "--", "--run0000", "--starttime=1"}, {"--clean", "-e", "--", "--run0000", "--starttime=1"}},
        {{"-dd", "x"}, {"-d", "x"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.user));
        (void)unlink((inst + "/bin/record.txt").c_str());
        unsigned before = static_cast<unsigned>(time(nullptr)) & 0x7fffffffu;
        ChildResult r = run(c.user);
        unsigned after = static_cast<unsigned>(time(nullptr)) & 0x7fffffffu;
        EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
        AppRecord a = record();
        ASSERT_TRUE(a.present) << r.out << r.err;
        EXPECT_EQ(a.zero, binDir + "/QEV.pm");
        ASSERT_EQ(a.argv.size(), 6 + c.received.size()) << ::testing::PrintToString(a.argv);

        // The wrapper's own entries.
        ASSERT_EQ(a.argv[0].compare(0, 5, "--run"), 0);
        std::string token = a.argv[0].substr(5);
        EXPECT_EQ(a.argv[1], "--localCmdDir=" + real);
        ASSERT_EQ(a.argv[2].compare(0, 12, "--starttime="), 0);
        unsigned start = static_cast<unsigned>(std::stoul(a.argv[2].substr(12)));
        EXPECT_EQ(a.argv[2], "--starttime=" + std::to_string(start)); // plain decimal
        EXPECT_GE(start, before);
        EXPECT_LE(start, after);
        EXPECT_EQ(token, oracleFileHmac(oracleSha3(renderTemplate(start)), inst + "/qev.sig"));

        // What the launcher handed the wrapper, then the user's arguments.
        EXPECT_EQ(a.argv[3], real + "/lib64/cqev64");
        EXPECT_EQ(a.argv[4], "--localCmdDir=" + canonical(home));
        ASSERT_EQ(a.argv[5].compare(0, 12, "--starttime="), 0);
        std::vector<std::string> tail(a.argv.begin() + 6, a.argv.end());
        EXPECT_EQ(tail, c.received);

        EXPECT_EQ(a.cwd, real);
    }
}

TEST_F(Chain, ApplicationEnvironment)
{
    struct Case {
        std::vector<std::string> given;    // the launcher's environment
        std::vector<std::string> received; // the application's, in its order
    };
    const Case cases[] = {
        {{"HOME=/root", "TERM=xterm"}, {kFixedPath, "HOME=/root", "TERM=xterm"}},
        {{"PATH=/usr/local/bin", "HOME=/root", "local=1", "usr=2", "TERM=vt100", "bin=3", "P=4", "TH=5",
          "MANPATH=/usr/man", "NOEQUALS"},
         {std::string(kForcedPath) + "/usr/local/bin", "HOME=/root", "TERM=vt100", "MANPATH=/usr/man"}},
        {{"USER=root", "EMPTY=", "PERL5LIB_X=a=b"}, {kFixedPath, "USER=root", "EMPTY=", "PERL5LIB_X=a=b"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.given));
        (void)unlink((inst + "/bin/record.txt").c_str());
        ChildResult r = run({}, c.given);
        EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
        AppRecord a = record();
        ASSERT_TRUE(a.present) << r.out << r.err;
        EXPECT_EQ(a.childEnv, c.received);
        std::vector<std::string> env = c.received;
        std::sort(env.begin(), env.end());
        std::vector<std::string> perlEnv = a.env;
        std::sort(perlEnv.begin(), perlEnv.end());
        EXPECT_EQ(perlEnv, env);
    }
}

TEST_F(Chain, StandardStreams)
{
    struct Case {
        std::vector<std::string> user;
        bool errToNull;
    };
    const Case cases[] = {
        {{}, true},
        {{"-d"}, false},
        {{"-dd"}, false},
        {{"x--guiy"}, false},
        {{"--gui-less"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.user));
        (void)unlink((inst + "/bin/record.txt").c_str());
        behaviour("print STDOUT \"app out\\n\"; print STDERR \"app err\\n\";");
        ChildResult r = run(c.user);
        EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
        AppRecord a = record();
        ASSERT_TRUE(a.present) << r.out << r.err;
        EXPECT_EQ(a.fd[0], "/dev/null");
        EXPECT_NE(a.fd[1], "/dev/null");
        EXPECT_NE(r.out.find("app out\n"), std::string::npos);
        if (c.errToNull) {
            EXPECT_EQ(a.fd[2], "/dev/null");
            EXPECT_EQ(r.err.find("app err"), std::string::npos);
        } else {
            EXPECT_NE(a.fd[2], "/dev/null");
            EXPECT_NE(a.fd[2], a.fd[1]);
            EXPECT_NE(r.err.find("app err\n"), std::string::npos);
        }
    }
}

TEST_F(Chain, GuiModeSendsBothStreamsToNull)
{
    ChildResult r = runChain(inst, {}, {"PATH=/usr/bin:/bin"}, home, false, "qev");
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    AppRecord a = record();
    ASSERT_TRUE(a.present);
    EXPECT_EQ(a.fd[1], "/dev/null");
    EXPECT_EQ(a.fd[2], "/dev/null");
}

TEST_F(Chain, ExitStatusIsTheApplicationsWithItsMessagesUnderDebug)
{
    struct Case {
        const char *ending;
        int status;
        const char *stderrHas;
    };
    const Case cases[] = {
        {"", 0, ""},
        {"exit 3;", 3, ""},
        {"die \"boom\\n\";", 255, "boom\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ending);
        behaviour(c.ending);
        ChildResult r = run({"-d"});
        EXPECT_EQ(r.exitStatus, c.status) << r.out << r.err;
        EXPECT_NE(r.err.find(c.stderrHas), std::string::npos) << r.err;
        // Standard error was not muted: no notice of the wrapper's.
        EXPECT_EQ(r.out.find("QEV Error: wrapper - the application ended"), std::string::npos) << r.out;
    }

    // A signal ends the whole process: nothing of the wrapper runs after it.
    behaviour("kill 'TERM', $$; sleep 1;");
    ChildResult killed = run({"-d"});
    EXPECT_EQ(killed.termSignal, SIGTERM);
    EXPECT_EQ(killed.out.find("QEV Error"), std::string::npos) << killed.out;

    writeFile(inst + "/bin/QEV.pm", "sub broken {\n");
    signApplication(inst);
    ChildResult r = run({"-d"});
    EXPECT_EQ(r.exitStatus, 255) << r.out << r.err;
    EXPECT_NE(r.err.find("Missing right curly"), std::string::npos) << r.err;
}

TEST_F(Chain, UnprivilegedRunWithUnpriv)
{
    if (!canDropPrivileges())
        GTEST_SKIP() << "needs root to run as the unprivileged test user";
    ASSERT_EQ(chmod(home.c_str(), 0777), 0);
    behaviour("open(my $f, '>', \"$dir/uid.txt\") or die; print {$f} $<; close $f;");
    // The user's own tree, as a build of their own is: writable by them alone.
    ProgramRun chown;
    chown.argv = {"/bin/chown", "-R", std::to_string(testUserUid()) + ":" + std::to_string(testUserGid()), inst};
    ASSERT_EQ(runProgram(chown).exitStatus, 0);
    ChildResult r = run({"--unpriv"}, {"PATH=/usr/bin:/bin"}, true);
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("QEV Warning: qev is running as non-privileged user -- results may be inaccurate."),
              std::string::npos);
    AppRecord a = record();
    ASSERT_TRUE(a.present) << r.out << r.err;
    EXPECT_EQ(a.argv.back(), "--unpriv");
    EXPECT_EQ(readFile(inst + "/bin/uid.txt"), std::to_string(testUserUid()));
}

// cqev-remote unpacks lib64/ and bin/ from the installation's archives and
// then runs the same chain; "-rs" makes the wrapper report into the status file.
TEST(RemoteChain, RunsTheApplicationFromTheArchives)
{
    struct stat st;
    if (stat("/opt/qev-remote", &st) == 0)
        GTEST_SKIP() << "/opt/qev-remote exists: the launcher would write its results below it";
    TempDir tmp;
    std::string inst = tmp / "app";
    stageInstallation(inst, builtChain(QEV_RECORDER_PL));
    signWithOracle(inst, {inst + "/bin/QEV.pm"});
    packArchives(inst, false);

    ChildResult r = runChain(inst, {"-rs", "x"}, {"PATH=/usr/bin:/bin"}, tmp.path(), false, "cqev-remote");
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    AppRecord a = readAppRecord(inst + "/bin/record.txt");
    ASSERT_TRUE(a.present) << r.out << r.err;
    std::string real = canonical(inst);
    EXPECT_EQ(a.zero, real + "//bin/QEV.pm");
    ASSERT_EQ(a.argv.size(), 8u);
    EXPECT_EQ(a.argv[6], "-rs");
    EXPECT_EQ(a.argv[7], "x");
    unsigned start = static_cast<unsigned>(std::stoul(a.argv[2].substr(12)));
    EXPECT_EQ(a.argv[0], "--run" + oracleFileHmac(oracleSha3(renderTemplate(start)), inst + "/qev.sig"));
    std::string status = readFile(inst + "/qev-remote-results/ApplicationLogs/status.txt");
    EXPECT_EQ(status.rfind("Wrapper: initialization complete. Start application.\n", 0), 0u) << status;
}

} // namespace
