// What a caller hands the chain besides its arguments' meaning: variables,
// an empty environment, bytes for the terminal, descriptors. End to end
// through the built programs and the recording application.
#include "app_record.h"
#include "chain_support.h"
#include "files.h"
#include "oracle.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char *const kPath = "PATH=/usr/bin:/bin";
const char *const kFixedPath = "PATH=/bin:/usr/bin:/sbin:/usr/sbin:/usr/ccs/bin";

using Installation = RecordingInstallation;

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Any byte a terminal would act on, besides the newlines ending the lines.
bool hasRawControlBytes(const std::string &text)
{
    return std::any_of(text.begin(), text.end(), [](char ch) {
        unsigned char c = static_cast<unsigned char>(ch);
        return (c < 0x20 && c != '\n') || c >= 0x7f;
    });
}

} // namespace

TEST(CallerInput, VariablesThatLoadTheCallersCodeReachNeitherTheWrapperNorTheApplication)
{
    Installation inst;
    const std::string evil = inst.tmp / "evil";
    makeDirs(evil);
    // Each would make a program as root read a file or run code of the caller's.
    const std::vector<std::string> dropped = {
        "OPENSSL_CONF=" + evil + "/openssl.cnf", "OPENSSL_ENGINES=" + evil, "OPENSSL_MODULES=" + evil,
        "PERL_USE_UNSAFE_INC=1", "PERLIO=:stdio", "PYTHONPYCACHEPREFIX=" + evil, "PYTHONSTARTUP=" + evil,
        "RUBYOPT=-r" + evil + "/x", "RUBYLIB=" + evil, "NODE_OPTIONS=--require=" + evil + "/x.js",
        "JAVA_TOOL_OPTIONS=-javaagent:" + evil + "/a.jar", "_JAVA_OPTIONS=-Dx=1", "JDK_JAVA_OPTIONS=-Dx=1",
        "LANGUAGE=../../tmp/x", "LANG=%n%n", "LC_MESSAGES=" + evil, "LINGUAS=../x", "TERM=../../" + evil,
        "COLORTERM=%s", "TZ=" + evil + "/zone", "TZ=:" + evil + "/zone", "TZ=Europe/../../../" + evil,
        "TZDIR=" + evil,
        // one of each class a sudo rule's env_keep or SETENV would let through
        "TAR_OPTIONS=--checkpoint=1 --checkpoint-action=exec=" + evil + "/x", "GIT_CONFIG_COUNT=1",
        "GIT_CONFIG_KEY_0=core.fsmonitor", "GIT_CONFIG_VALUE_0=" + evil + "/x", "PAGER=" + evil + "/x",
        "GIO_EXTRA_MODULES=" + evil, "LUA_INIT=@" + evil + "/x.lua", "XDG_CONFIG_HOME=" + evil,
        "KRB5_CONFIG=" + evil + "/krb5.conf", "SSLKEYLOGFILE=" + evil + "/keys", "PERL_JSON_BACKEND=" + evil,
        "PERL_UNICODE=SDA", "DBUS_SESSION_BUS_ADDRESS=unixexec:path=" + evil + "/x"};
    // The application's own, and locale and zone values of the usual kind.
    const std::vector<std::string> kept = {"QEV_APP_SETTING=one/two%three", "LANG=C.UTF-8", "LC_ALL=C",
                                           "TERM=xterm-256color", "TZ=:/usr/share/zoneinfo/UTC"};
    struct Start {
        const char *name;
        std::string program;
        std::string cwd;
    } starts[] = {{"through the launcher", inst.dir + "/cqev", inst.tmp.path()},
                  {"the wrapper directly", inst.dir + "/lib64/cqev64", inst.dir}};
    for (const Start &s : starts) {
        SCOPED_TRACE(s.name);
        (void)unlink((inst.dir + "/bin/record.txt").c_str());
        // Interleaved, so that "keeps its place" means something.
        std::vector<std::string> env = {kPath};
        for (size_t i = 0; i < dropped.size(); ++i) {
            env.push_back(dropped[i]);
            if (i < kept.size())
                env.push_back(kept[i]);
        }
        ProgramRun p;
        p.argv = {s.program};
        p.env = env;
        p.cwd = s.cwd;
        ChildResult r = runProgram(p);
        EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
        ASSERT_TRUE(inst.appRan()) << r.out << r.err;

        std::vector<std::string> expected = {std::string(kFixedPath) + ":/usr/bin:/bin"};
        for (const std::string &e : env)
            if (e != kPath && std::find(dropped.begin(), dropped.end(), e) == dropped.end())
                expected.push_back(e);
        AppRecord a = inst.record();
        EXPECT_EQ(a.childEnv, expected);
        // PERL_USE_UNSAFE_INC=1 would have put "." on the application's @INC.
        EXPECT_EQ(std::find(a.inc.begin(), a.inc.end(), "."), a.inc.end()) << ::testing::PrintToString(a.inc);
    }
}

// Started with no environment at all (cron, env -i), the search path must
// not end in ":", which searches the working directory.
TEST(CallerInput, EmptyEnvironmentSearchesNoWorkingDirectory)
{
    TempDir work;
    const std::string marker = work / "x-ran";
    writeFile(work / "x", "#!/bin/sh\necho ran > '" + marker + "'\n");
    ASSERT_EQ(chmod((work / "x").c_str(), 0755), 0);
    // The application runs "x" by name from a directory of the caller's.
    Installation inst("chdir '" + work.path() + "' or die \"chdir: $!\";\nsystem('x');");
    ChildResult r = runChain(inst.dir, {}, {}, work.path());
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    ASSERT_TRUE(inst.appRan()) << r.out << r.err;
    EXPECT_FALSE(fileExists(marker)) << "./x ran from the working directory";

    AppRecord a = inst.record();
    ASSERT_FALSE(a.childEnv.empty());
    EXPECT_EQ(a.childEnv[0], kFixedPath);
    const std::string path = a.childEnv[0].substr(5) + ":";
    EXPECT_EQ(path.find("::"), std::string::npos) << path;
}

TEST(CallerInput, EscapeBytesNeverReachTheTerminalRaw)
{
    Installation inst;
    // Sets the terminal's title, were it echoed raw.
    const std::string title = "A\001B\033]0;T\007";
    const std::string dirname = "w\033]0;T\007d";
    const std::string work = inst.tmp / dirname;
    makeDirs(work);
    const std::string workShown = canonical(inst.tmp.path()) + "/w\\x1b]0;T\\x07d";

    const std::string wrapper = inst.dir + "/lib64/cqev64";
    struct Case {
        const char *what;
        std::string program; // the launcher when empty
        std::vector<std::string> args;
        std::vector<std::string> expectedLines; // each among the output's lines
    } cases[] = {
        {"an argument", "", {title},
         {"QEV Info: launcher - invalid ascii character dropped from command line arg - A*B*]0;T*."}},
        {"an argument at level 2", "", {"-dd", title},
         {"!launcher: dropped invalid char[1] in argument: A*B*]0;T* (actual char was replaced with *).",
          "!launcher: dropped invalid char[8] in argument: A*B*]0;T* (actual char was replaced with *)."}},
        {"the working directory with -d", "", {"-d"},
         {"!launcher: localCmdDir (path qev invoked from) " + workShown + "."}},
        // started directly, the wrapper echoes what no launcher filtered
        {"the wrapper's echo of its arguments", wrapper, {wrapper, "-d", title},
         {"!wrapper:(Arguments passed to wrapper - agvc[3]=A\\x01B\\x1b]0;T\\x07",
          "QEV Info: wrapper - invalid ascii character dropped from command line arg - A*B*]0;T*."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        (void)unlink((inst.dir + "/bin/record.txt").c_str()); // the last run's: every file below bin/ is swept
        ChildResult r;
        if (c.program.empty()) {
            r = runChain(inst.dir, c.args, {kPath}, work);
        } else {
            ProgramRun p;
            p.argv = {c.program};
            p.argv.insert(p.argv.end(), c.args.begin(), c.args.end());
            p.env = {kPath};
            p.cwd = inst.dir;
            r = runProgram(p);
        }
        EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
        EXPECT_FALSE(hasRawControlBytes(r.out)) << r.out;
        EXPECT_FALSE(hasRawControlBytes(r.err)) << r.err;
        std::vector<std::string> out = lines(r.out);
        for (const std::string &want : c.expectedLines)
            EXPECT_NE(std::find(out.begin(), out.end(), want), out.end()) << want << "\nin:\n" << r.out;
    }
}

// A long argument of bytes to drop: one message each for the first 16,
// then one line with the count, so the output grows with the argument and
// not with its square.
TEST(CallerInput, ManyDroppedBytesGiveBoundedOutput)
{
    Installation inst;
    const std::string arg(20 * 1024, '\xff');
    ChildResult r = runChain(inst.dir, {arg}, {kPath});
    EXPECT_EQ(r.exitStatus, 0) << r.out.substr(0, 500) << r.err;
    ASSERT_TRUE(inst.appRan());
    const std::string message = "QEV Info: launcher - invalid ascii character dropped from command line arg - " +
                                std::string(arg.size(), '*') + ".";
    std::vector<std::string> out = lines(r.out);
    ASSERT_EQ(out.size(), 17u) << r.out.substr(0, 500);
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(out[i], message) << i;
    EXPECT_EQ(out[16], "QEV Info: launcher - 20464 more invalid ascii characters dropped from command line arg.");
    EXPECT_LT(r.out.size(), 17 * (arg.size() + 100));
    EXPECT_EQ(inst.record().argv.back(), "") << "the argument arrives empty";
}

namespace {

// Lists, into $dir/fds-self.txt and $dir/fds-child.txt, where the
// application's own descriptors and those of a program it starts point.
const char kListDescriptors[] =
    "sub listfds { my ($to) = @_; open(my $o, '>', $to) or die \"$to: $!\";\n"
    "  opendir(my $d, '/proc/self/fd') or die; my $own = fileno($d);\n"
    "  for my $fd (grep { /^\\d+$/ } readdir $d) { next if $fd == $own || $fd == fileno($o);\n"
    "    print {$o} \"$fd \", (readlink(\"/proc/self/fd/$fd\") // ''), \"\\n\"; }\n"
    "  close $o; }\n"
    "listfds(\"$dir/fds-self.txt\");\n"
    "system('/bin/sh', '-c', 'for f in /proc/self/fd/*; do echo \"${f##*/} $(readlink \"$f\")\"; done >\"$1\"',\n"
    "       'sh', \"$dir/fds-child.txt\") == 0 or die 'sh failed';";

size_t countTargets(const std::string &listing, const std::string &target)
{
    size_t n = 0;
    for (const std::string &line : lines(listing))
        if (line.size() > target.size() && line.compare(line.size() - target.size(), target.size(), target) == 0)
            ++n;
    return n;
}

} // namespace

// The launcher keeps the status file open across its exec and the wrapper
// opens it again for -rs: no program the application starts may hold it,
// and repeating -rs must not open it again and again.
TEST(CallerInput, StatusDescriptorsStayWithTheWrapper)
{
    struct stat st;
    if (stat("/opt/qev-remote", &st) == 0)
        GTEST_SKIP() << "/opt/qev-remote exists: the launcher would write its results below it";
    struct Case {
        const char *what;
        size_t repeats; // of -rs
    } cases[] = {{"one -rs", 1}, {"2,000 -rs", 2000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Installation inst(kListDescriptors);
        packArchives(inst.dir, false);
        std::vector<std::string> args(c.repeats, "-rs");
        ChildResult r = runChain(inst.dir, args, {kPath}, inst.tmp.path(), false, "cqev-remote");
        EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
        ASSERT_TRUE(inst.appRan()) << r.out << r.err;
        const std::string status = "/qev-remote-results/ApplicationLogs/status.txt";
        const std::string child = readFile(inst.dir + "/bin/fds-child.txt");
        EXPECT_EQ(countTargets(child, status), 0u) << child;
        const std::string self = readFile(inst.dir + "/bin/fds-self.txt");
        EXPECT_EQ(countTargets(self, status), 1u) << "the wrapper's one stream\n" << self;
        const std::string text = readFile(inst.dir + status);
        EXPECT_EQ(text.rfind("Wrapper: initialization complete. Start application.\n", 0), 0u) << text;
    }
}

// Arguments that leave the launcher room to start but not the wrapper, which
// is handed a few more: a refusal with the error's text, never a silent end.
TEST(CallerInput, ArgumentsNearTheLimitEndInARefusal)
{
    Installation inst;
    // A stack limit of 1 MiB puts the kernel's bound on arguments and
    // environment at 256 KiB, whatever the limit the tests run under.
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_STACK, &saved), 0);
    struct rlimit small = saved;
    small.rlim_cur = 1024 * 1024;
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < small.rlim_cur)
        GTEST_SKIP() << "the stack limit cannot be raised to 1 MiB here";
    ASSERT_EQ(setrlimit(RLIMIT_STACK, &small), 0);
    const std::string chunk(100000, 'x');
    auto start = [&](size_t last) {
        std::vector<std::string> args = {chunk, chunk, std::string(last, 'y')};
        return runChain(inst.dir, args, {kPath}, inst.tmp.path());
    };
    // The launcher itself cannot start: the test's exec fails (status 127, silent).
    auto launched = [&](const ChildResult &r) { return !(r.exitStatus == 127 && r.out.empty()); };
    size_t low = 0, high = 131000; // launched(low), not launched(high)
    ChildResult r = start(high);
    const bool bounded = !launched(r) && launched(start(low));
    while (bounded && high - low > 1) {
        const size_t mid = (low + high) / 2;
        (launched(start(mid)) ? low : high) = mid;
    }
    r = start(low);
    ASSERT_EQ(setrlimit(RLIMIT_STACK, &saved), 0);
    ASSERT_TRUE(bounded) << "the bound on arguments is not where a stack limit of 1 MiB puts it";
    EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "QEV Error: launcher - cannot start the wrapper " + inst.real +
                         "/lib64/cqev64: Argument list too long. Exiting.\n")
        << r.err;
    EXPECT_FALSE(inst.appRan());
}
