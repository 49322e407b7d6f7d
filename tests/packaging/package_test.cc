// qev-package over an installed chain: the signed tree, the archives for
// cqev-remote, reproducibility, refusals; and the packaged demo run through
// cqev, qev and cqev-remote.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "build_settings.h"
#include "files.h"
#include "origin.h"
#include "oracle.h"
#include "packaging_support.h"

namespace {

// An installed chain and the tools, in one temporary directory.
struct Staged {
    // Both paths below lead into this directory. stage() puts the chain and the tools side by side
    // because the tools refuse a chain's tree as their prefix.
    TempDir tmp;
    std::string inst;  // the chain's prefix
    std::string tools; // where qev-package and qev-sign are
};

// Empty when staged; otherwise why not (a reason to skip).
std::string stage(Staged &s)
{
    // A piece absent from the build is a reason to skip, returned as text. An install that fails
    // is an error, so it is thrown further down and fails the test instead of hiding as a skip.
    std::string missing = missingChainPieces() + missingToolPieces();
    if (!missing.empty())
        return missing;
    s.inst = s.tmp / "app";
    ChildResult r = installComponent("chain", s.inst);
    if (r.exitStatus != 0)
        throw std::runtime_error("installing the chain failed: " + r.out + r.err);
    s.tools = installTools(s.tmp / "tools");
    return "";
}

ChildResult package(const Staged &s, const std::vector<std::string> &args,
                    const std::vector<std::string> &env = {})
{
    ProgramRun run;
    run.argv = qevPackageArgv(s.tools + "/qev-package", args);
    run.env = packagingEnv(env);
    run.cwd = s.tmp.path();
    return runProgram(run);
}

// A small application of its own: modules, a data file, a script, with the
// loose modes a developer's checkout may have.
void writeApp(const std::string &bin)
{
    makeDirs(bin + "/QEV/Util", 0775);
    writeFile(bin + "/QEV.pm", "use QEV::Util::Text;\nprint \"fixture app\\n\";\n", 0664);
    writeFile(bin + "/QEV/Util/Text.pm", "package QEV::Util::Text;\n1;\n", 0664);
    writeFile(bin + "/QEV/helper.pl", "print 1;\n", 0775);
    writeFile(bin + "/QEV/notes.txt", "signed all the same\n", 0600);
}

// The records qev.sig must hold for inst, computed with Python's hmac from
// every file of bin/ and lib64/ and the two archives, sorted.
std::vector<std::string> expectedRecords(const std::string &inst)
{
    std::string key = oracleKeyText(QEV_INSTALL_KEY, QEV_KEY_MASK);
    std::vector<std::string> records;
    for (const char *top : {"bin", "lib64"}) {
        for (const std::string &rel : treeEntries(inst + "/" + top)) {
            std::string path = std::string(top) + "/" + rel;
            // Every regular file, whatever its name: the start-up sweep verifies them all.
            if (S_ISREG(modeOf(inst + "/" + path)))
                records.push_back(oracleFileHmac(key, inst + "/" + path));
        }
    }
    for (const char *archive : {"lib64.tar.gz", "bin.tar.gz"})
        records.push_back(oracleFileHmac(key, inst + "/" + archive));
    std::sort(records.begin(), records.end());
    return records;
}

std::vector<std::string> sortedLines(const std::string &text)
{
    std::vector<std::string> lines = splitLines(text);
    std::sort(lines.begin(), lines.end());
    return lines;
}

struct Member {
    // The owner is numeric, as in 0/0, and the date holds the day and the time, as in "1970-01-01
    // 00:00".
    std::string mode, owner, date, name;
};

// The members of a .tar.gz as GNU tar lists them, in the archive's order.
std::vector<Member> archiveMembers(const std::string &archive)
{
    ProgramRun run;
    run.argv = {"/usr/bin/env", "tar", "-tvz", "--numeric-owner", "-f", archive};
    // tar prints times in the local zone, so without this the expected 1970-01-01 00:00 would hold
    // only in some places.
    run.env = packagingEnv({"TZ=UTC"});
    ChildResult r = runProgram(run);
    if (r.exitStatus != 0)
        throw std::runtime_error("tar -t failed on " + archive + ": " + r.err);
    std::vector<Member> members;
    for (const std::string &line : splitLines(r.out)) {
        std::istringstream in(line);
        Member m;
        std::string size, time;
        in >> m.mode >> m.owner >> size >> m.date >> time >> m.name;
        m.date += " " + time;
        members.push_back(m);
    }
    return members;
}

// The launch options for the run: root needs none, anyone else --unpriv.
std::vector<std::string> privilegeArgs()
{
    return getuid() == 0 ? std::vector<std::string>{} : std::vector<std::string>{"--unpriv"};
}

// The privilege option goes before the caller's arguments, so that it reaches the launcher ahead
// of anything meant for the application.
ChildResult runLauncher(const std::string &launcher, const std::string &cwd,
                        std::vector<std::string> args)
{
    ProgramRun run;
    run.argv = {launcher};
    std::vector<std::string> priv = privilegeArgs();
    run.argv.insert(run.argv.end(), priv.begin(), priv.end());
    run.argv.insert(run.argv.end(), args.begin(), args.end());
    run.env = packagingEnv({"HOME=/root"});
    run.cwd = cwd;
    return runProgram(run);
}

// Lines the demo application prints. The tests look for them on standard output to tell that the
// application ran and that it accepted its launch token.
const char kGreeting[] = "Hello from the QEV demo application.\n";
const char kGenuine[] = "Launch token: token genuine\n";

// A test with the chain and the tools installed from this build; skips
// where the build lacks a piece.
class StagedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string skip = stage(s);
        // A skip in SetUp keeps the test body from running, so the bodies can rely on s being
        // fully staged.
        if (!skip.empty())
            GTEST_SKIP() << skip;
    }
    Staged s;
};
// These add nothing to StagedTest but a suite name. GoogleTest creates a new fixture object for
// each test, so each test gets a chain of its own to change or damage.
class PackagingRun : public StagedTest {};
class PackagingErrors : public StagedTest {};
class PackagingKey : public StagedTest {};

} // namespace

TEST_F(PackagingRun, PackagedDemoRunsThroughCqevAndTheQevLink)
{
    std::string demo = demoBinDir();
    if (demo.empty())
        GTEST_SKIP() << "the demo application is not in this build (" QEV_TEST_DEMO_BIN ")";

    ChildResult p = package(s, {s.inst, demo});
    ASSERT_EQ(p.exitStatus, 0) << p.out << p.err;
    EXPECT_EQ(readFile(s.inst + "/bin/QEV.pm"), readFile(demo + "/QEV.pm"));
    // The records are worked out independently from the files now in place, so a file that was
    // missed, signed twice or changed after signing shows up as a difference.
    EXPECT_EQ(sortedLines(readFile(s.inst + "/qev.sig")), expectedRecords(s.inst));
    EXPECT_EQ(modeOf(s.inst + "/qev.sig"), S_IFREG | 0644u);

    ChildResult r = runLauncher(s.inst + "/cqev", s.tmp.path(), {"first-arg"});
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(kGreeting), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find(kGenuine), std::string::npos) << r.out << r.err;
    // The argument has to pass through the launcher and the chain to the application, which prints
    // it.
    EXPECT_NE(r.out.find("first-arg"), std::string::npos) << r.out;

    // The GUI mode's link starts the same chain, its output on /dev/null.
    ChildResult g = runLauncher(s.inst + "/qev", s.tmp.path(), {});
    EXPECT_EQ(g.exitStatus, 0) << g.out << g.err;
    EXPECT_EQ(g.out.find(kGreeting), std::string::npos) << g.out;
}

TEST_F(PackagingRun, RepackagingGivesTheSameBytesAndExactlyTheGivenApplication)
{
    std::string appA = s.tmp / "appA/bin";
    std::string appB = s.tmp / "appB/bin";
    writeApp(appA);
    writeApp(appB);
    writeFile(appB + "/QEV/Extra.pm", "package QEV::Extra;\n1;\n");
    writeFile(appB + "/QEV/Util/Text.pm", "package QEV::Util::Text;\n2;\n");

    const char *outputs[] = {"qev.sig", "lib64.tar.gz", "bin.tar.gz"};
    auto snapshot = [&] {
        std::vector<std::string> bytes;
        for (const char *f : outputs)
            bytes.push_back(readFile(s.inst + "/" + f));
        return bytes;
    };

    ChildResult p = package(s, {s.inst, appA});
    ASSERT_EQ(p.exitStatus, 0) << p.out << p.err;
    std::vector<std::string> first = snapshot();
    EXPECT_EQ(sortedLines(first[0]), expectedRecords(s.inst));
    EXPECT_EQ(first[0].size(), 8u * 65) << "bin/'s four files, cqev64, libqev.so and the two archives";

    p = package(s, {s.inst, appB});
    ASSERT_EQ(p.exitStatus, 0) << p.out << p.err;
    EXPECT_TRUE(fileExists(s.inst + "/bin/QEV/Extra.pm"));
    EXPECT_NE(readFile(s.inst + "/qev.sig"), first[0]);

    // Back to A, with newer modification times: the same bytes as the first
    // time, and nothing of B is left behind.
    struct utimbuf later = {time(nullptr) + 1000, time(nullptr) + 1000};
    ASSERT_EQ(utime((appA + "/QEV.pm").c_str(), &later), 0);
    p = package(s, {s.inst, appA});
    ASSERT_EQ(p.exitStatus, 0) << p.out << p.err;
    EXPECT_FALSE(fileExists(s.inst + "/bin/QEV/Extra.pm"));
    std::vector<std::string> third = snapshot();
    for (size_t i = 0; i < third.size(); ++i)
        EXPECT_TRUE(third[i] == first[i]) << outputs[i] << " differs after repackaging";

    // Modes are those root wants, whatever the checkout had.
    struct Mode {
        const char *path;
        unsigned mode;
    };
    const Mode modes[] = {
        {"bin", S_IFDIR | 0755}, {"bin/QEV/Util", S_IFDIR | 0755},
        {"bin/QEV.pm", S_IFREG | 0644}, {"bin/QEV/helper.pl", S_IFREG | 0755},
        {"bin/QEV/notes.txt", S_IFREG | 0644},
    };
    for (const Mode &m : modes)
        EXPECT_EQ(modeOf(s.inst + "/" + m.path), m.mode) << m.path;

    // The archives hold the installation's folders relative to it, owned by
    // root, with no time of their own.
    for (const char *top : {"lib64", "bin"}) {
        SCOPED_TRACE(top);
        std::vector<std::string> names;
        for (const Member &m : archiveMembers(s.inst + "/" + top + ".tar.gz")) {
            EXPECT_EQ(m.owner, "0/0") << m.name;
            EXPECT_EQ(m.date, "1970-01-01 00:00") << m.name;
            EXPECT_EQ(m.mode.find('w', 3), std::string::npos) << m.name << " " << m.mode;
            names.push_back(m.name);
        }
        std::vector<std::string> expected = {std::string(top) + "/"};
        for (const std::string &rel : treeEntries(s.inst + "/" + top))
            expected.push_back(std::string(top) + "/" + rel +
                               (S_ISDIR(modeOf(s.inst + "/" + top + "/" + rel)) ? "/" : ""));
        std::sort(names.begin(), names.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
    }
}

namespace {

// True when the trees hold the same entries with the same contents.
bool sameTree(const std::string &a, const std::string &b)
{
    // The lists are compared first, so the loop reads only names that both trees have. Modes are
    // left out on purpose, since packaging changes them.
    std::vector<std::string> entries = treeEntries(a);
    if (entries != treeEntries(b))
        return false;
    for (const std::string &rel : entries)
        if (S_ISREG(modeOf(a + "/" + rel)) && readFile(a + "/" + rel) != readFile(b + "/" + rel))
            return false;
    return true;
}

// Stand-ins for mv and perl, the tools of the commit, first on the search
// path: each call counts, and the one numbered $QEVT_KILL_AT kills the run
// with SIGKILL before it does anything. With QEVT_NO_EXCHANGE set, perl
// fails as where the exchange is not to be had.
void writeStandIns(const std::string &dir)
{
    makeDirs(dir);
    // The number is written before the kill, so the file also counts the call that died. Counting
    // starts at 1, so a QEVT_KILL_AT of 0 never matches. PPID is the process that called the tool,
    // and the test checks that this was qev-package by its termination signal.
    const char *body =
        "#!/bin/sh\n"
        "n=$(($(cat \"$QEVT_COUNT\") + 1))\n"
        "echo \"$n\" >\"$QEVT_COUNT\"\n"
        "if [ \"$n\" -eq \"$QEVT_KILL_AT\" ]; then kill -KILL \"$PPID\"; exit 1; fi\n";
    writeFile(dir + "/mv", std::string(body) + "exec /bin/mv \"$@\"\n", 0755);
    // Counted before the exchange is refused, so a refused call still takes a number.
    writeFile(dir + "/perl", std::string(body) + "[ -z \"${QEVT_NO_EXCHANGE-}\" ] || exit 1\n"
                                                 "exec /usr/bin/perl \"$@\"\n", 0755);
}

} // namespace

TEST_F(PackagingRun, KilledAnywhereInTheCommitLeavesAnInstallationThatStarts)
{
    if (access("/bin/mv", X_OK) != 0 || access("/usr/bin/perl", X_OK) != 0)
        GTEST_SKIP() << "needs /bin/mv and /usr/bin/perl for the stand-ins";
    std::string appA = s.tmp / "appA/bin";
    std::string appB = s.tmp / "appB/bin";
    writeApp(appA);
    writeApp(appB);
    writeFile(appA + "/QEV.pm", "print \"fixture app A\\n\";\n");
    writeFile(appB + "/QEV.pm", "use QEV::Extra;\nprint \"fixture app B\\n\";\n");
    writeFile(appB + "/QEV/Extra.pm", "package QEV::Extra;\n1;\n");
    const std::string standIns = s.tmp / "standins";
    const std::string count = s.tmp / "count";
    writeStandIns(standIns);

    auto packageWith = [&](const std::string &app, int killAt, bool noExchange) {
        writeFile(count, "0\n");
        std::vector<std::string> env = packagingEnv({"QEVT_COUNT=" + count,
                                                     "QEVT_KILL_AT=" + std::to_string(killAt)});
        for (std::string &e : env)
            if (e.rfind("PATH=", 0) == 0)
                e = "PATH=" + standIns + ":" + e.substr(5);
        if (noExchange)
            env.push_back("QEVT_NO_EXCHANGE=1");
        ProgramRun run;
        run.argv = qevPackageArgv(s.tools + "/qev-package", {s.inst, app});
        run.env = env;
        run.cwd = s.tmp.path();
        return runProgram(run);
    };
    // Whole A or whole B, verified by the qev.sig in place, and a start runs it.
    auto expectWhole = [&](const std::string &app, const std::string &what) {
        EXPECT_TRUE(sameTree(s.inst + "/bin", app)) << what;
        ProgramRun verify;
        verify.argv = {s.tools + "/qev-sign", "--verify", "qev.sig", "bin", "lib64", "lib64.tar.gz",
                       "bin.tar.gz"};
        verify.env = packagingEnv();
        verify.cwd = s.inst;
        ChildResult v = runProgram(verify);
        EXPECT_EQ(v.exitStatus, 0) << what << "\n" << v.out << v.err;
        ChildResult r = runLauncher(s.inst + "/cqev", s.tmp.path(), {});
        EXPECT_EQ(r.exitStatus, 0) << what << "\n" << r.out << r.err;
        std::string greeting = app == appA ? "fixture app A\n" : "fixture app B\n";
        EXPECT_NE(r.out.find(greeting), std::string::npos) << what << "\n" << r.out << r.err;
    };
    auto noStaging = [&] {
        for (const std::string &e : treeEntries(s.inst))
            if (e.rfind("qev-package-", 0) == 0)
                return false;
        return true;
    };

    // With the packager's key, each qev.sig comes with its signature file:
    // first one signing the qev.sig in place and the next, then the next's
    // alone (two more renames each time).
    const bool keyed = !testKeyFile("packager", ".key").empty();
    const int firstSteps = keyed ? 5 : 4, steps = keyed ? 9 : 5, exchangeStep = keyed ? 6 : 4;
    ChildResult p = packageWith(appA, 0, false);
    ASSERT_EQ(p.exitStatus, 0) << p.out << p.err;
    EXPECT_EQ(readFile(count), std::to_string(firstSteps) + "\n")
        << "a first run has no qev.sig to join and no bin/ to exchange";

    // Killed before each step of the commit in turn: the union qev.sig (and
    // its signature), the two archives, the exchange of bin/, the new qev.sig
    // (and its signature). Until the exchange a start finds A, after it B.
    for (int killAt = 1; killAt <= steps; ++killAt) {
        const std::string what = "killed at step " + std::to_string(killAt);
        ChildResult k = packageWith(appB, killAt, false);
        EXPECT_EQ(k.termSignal, SIGKILL) << what << "\n" << k.out << k.err;
        expectWhole(killAt <= exchangeStep ? appA : appB, what);

        // The next run cleans up after it and leaves exactly its application.
        ChildResult again = packageWith(appA, 0, false);
        ASSERT_EQ(again.exitStatus, 0) << what << "\n" << again.out << again.err;
        EXPECT_EQ(readFile(count), std::to_string(steps) + "\n") << what << ": the mv and the exchange";
        EXPECT_TRUE(noStaging()) << what << ": a staging directory is left";
        EXPECT_EQ(sortedLines(readFile(s.inst + "/qev.sig")), expectedRecords(s.inst)) << what;
        expectWhole(appA, what + ", then packaged again");
    }

    // Without the exchange, bin/ is moved aside and the new one moved in.
    p = packageWith(appB, 0, true);
    ASSERT_EQ(p.exitStatus, 0) << p.out << p.err;
    EXPECT_EQ(sortedLines(readFile(s.inst + "/qev.sig")), expectedRecords(s.inst));
    EXPECT_TRUE(noStaging());
    expectWhole(appB, "without the exchange");
}

TEST_F(PackagingErrors, BadInputIsRefusedAndLeavesTheInstallationAsItWas)
{
    std::string app = s.tmp / "good/bin";
    writeApp(app);
    ChildResult p = package(s, {s.inst, app});
    ASSERT_EQ(p.exitStatus, 0) << p.out << p.err;
    // Taken after a good run, so the refusals are tried on a complete installation with bin/,
    // archives and qev.sig that could be damaged.
    std::string before = describeTree(s.inst);

    // Inputs that need more than a path.
    makeDirs(s.tmp / "bare/lib64");
    // Has cqev and lib64/ but no cqev-remote, which is the piece the refusal must name.
    writeFile(s.tmp / "bare/cqev", "#!/bin/sh\n", 0755);
    makeDirs(s.tmp / "noqev");
    writeFile(s.tmp / "noqev/Other.pm", "1;\n");
    writeApp(s.tmp / "linked/bin");
    ASSERT_EQ(symlink("/etc/hostname", (s.tmp / "linked/bin/QEV/Link.pm").c_str()), 0);
    makeDirs(s.tmp / "outer");
    writeFile(s.tmp / "outer/QEV.pm", "1;\n");
    ASSERT_EQ(installComponent("chain", s.tmp / "outer/inst").exitStatus, 0);
    ASSERT_EQ(installComponent("chain", s.tmp / "with space/app").exitStatus, 0);
    ASSERT_EQ(installComponent("chain", s.tmp / "qev.soft/inst").exitStatus, 0);
    // Chains whose wrapper another build made, or one without a fingerprint.
    ASSERT_EQ(installComponent("chain", s.tmp / "foreign").exitStatus, 0);
    ASSERT_EQ(installComponent("chain", s.tmp / "unmarked").exitStatus, 0);
    const std::string marker = "QEV-BUILD-FINGERPRINT=";
    for (const char *which : {"foreign", "unmarked"}) {
        std::string wrapper = s.tmp / (std::string(which) + "/lib64/cqev64");
        std::string bytes = readFile(wrapper);
        size_t at = bytes.find(marker);
        ASSERT_NE(at, std::string::npos) << "no fingerprint in the installed wrapper";
        // The twelve digits after the marker are overwritten in place, so the wrapper keeps its
        // length and differs only in its fingerprint. For the unmarked one, changing the marker's
        // first letter is enough to keep a search from finding it.
        if (std::string(which) == "foreign")
            bytes.replace(at + marker.size(), 12, "0123456789ab");
        else
            bytes[at] = 'X';
        writeFile(wrapper, bytes, 0755);
    }
    // Signing tools that fail, or come from another build.
    const std::string build = "(build fingerprint " QEV_BUILD_FINGERPRINT ")";
    // Answers --version with this build's fingerprint, so it passes the check of the build and
    // fails only when asked to sign. Without that answer, this case would stop at the same refusal
    // as /bin/false.
    writeFile(s.tmp / "failing-sign",
              "#!/bin/sh\n[ \"$1\" = --version ] && echo 'qev-sign 1 " + build + "' && exit 0\nexit 1\n", 0755);
    writeFile(s.tmp / "other-sign", "#!/bin/sh\necho 'qev-sign 1 (build fingerprint 0123456789ab)'\n", 0755);

    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::vector<std::string> env;
        // 2 for a wrong command line, 1 for input that was understood but refused.
        int status;
        std::string message; // on standard error
    };
    const Case cases[] = {
        {"no arguments", {}, {}, 2, "usage: qev-package"},
        {"one argument", {s.inst}, {}, 2, "usage: qev-package"},
        {"unknown option", {"-x", s.inst, app}, {}, 2, "usage: qev-package"},
        {"no installation", {s.tmp / "nowhere", app}, {}, 1, "no such installation directory"},
        {"not a chain", {s.tmp / "bare", app}, {}, 1, "not an installed QEV chain (missing cqev-remote)"},
        {"space in the installation path", {s.tmp / "with space/app", app}, {}, 1, "refuse an installation path with a space"},
        {"no application", {s.inst, s.tmp / "nothing"}, {}, 1, "no such application directory"},
        {"application without QEV.pm", {s.inst, s.tmp / "noqev"}, {}, 1, "/QEV.pm: no such file"},
        {"symbolic link in the application", {s.inst, s.tmp / "linked/bin"}, {}, 1, "Link.pm: neither a plain file nor a directory"},
        {"installation inside the application", {s.tmp / "outer/inst", s.tmp / "outer"}, {}, 1, "lies inside the application directory"},
        {"no signing tool", {"-s", s.tmp / "no-qev-sign", s.inst, app}, {}, 1, "not an executable file"},
        {"installation path with .so", {s.tmp / "qev.soft/inst", app}, {}, 1, "contains \".so\", which makes the sweep verify every file below it"},
        {"signing fails", {"-s", s.tmp / "failing-sign", s.inst, app}, {}, 1, "failing-sign failed"},
        {"signing tool of no known build", {"-s", "/bin/false", s.inst, app}, {}, 1, "/bin/false: cannot tell which build it comes from"},
        {"signing tool of another build", {"-s", s.tmp / "other-sign", s.inst, app}, {}, 1, "comes from another build (build fingerprint " QEV_BUILD_FINGERPRINT ") than " + s.tmp / "other-sign (build fingerprint 0123456789ab)"},
        {"wrapper of another build", {s.tmp / "foreign", app}, {}, 1, "foreign/lib64/cqev64 comes from another build (build fingerprint 0123456789ab)"},
        {"wrapper without a fingerprint", {s.tmp / "unmarked", app}, {}, 1, "unmarked/lib64/cqev64 carries no build fingerprint"},
        {"tar is not GNU tar", {s.inst, app}, {"TAR=/bin/false"}, 1, "/bin/false is not GNU tar"},
        {"archive time not a number", {s.inst, app}, {"SOURCE_DATE_EPOCH=yesterday"}, 1, "SOURCE_DATE_EPOCH must be a number"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ChildResult r = package(s, c.args, c.env);
        EXPECT_EQ(r.exitStatus, c.status) << r.out << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Compared after each case, so the first one that changes anything is named by its trace.
        EXPECT_EQ(describeTree(s.inst), before) << "the installation changed";
    }
    // A freshly installed chain has no bin/, so finding one here would mean that a refused run had
    // begun to write.
    for (const char *untouched : {"outer/inst", "qev.soft/inst", "foreign", "unmarked"})
        EXPECT_EQ(describeTree(s.tmp / untouched).find("bin/"), std::string::npos) << untouched;
}

TEST_F(PackagingErrors, HelpAndVersionOnStandardOutput)
{
    for (const char *opt : {"--help", "-h"}) {
        ChildResult r = package(s, {opt});
        EXPECT_EQ(r.exitStatus, 0) << opt << r.err;
        EXPECT_EQ(r.out.rfind("usage: qev-package [-k KEY] [-s QEV_SIGN] INSTALLDIR APPBIN\n", 0), 0u) << r.out;
        EXPECT_EQ(r.err, "") << opt;
    }
    ChildResult v = package(s, {"--version"});
    EXPECT_EQ(v.exitStatus, 0) << v.err;
    EXPECT_EQ(v.out, "qev-package " QEV_PROJECT_VERSION " (build fingerprint " QEV_BUILD_FINGERPRINT ")\n" +
                         std::string(QEV_TRUSTED_KEY_COUNT > 0
                                         ? "qev.sig signatures: checked against the build's trusted packager keys\n"
                                         : "qev.sig signatures: not checked: this build trusts no packager key "
                                           "(unsigned)\n"));
}

TEST_F(PackagingRun, RelativeAndPathFoundToolsSignTheSame)
{
    std::string app = s.tmp / "src/bin";
    writeApp(app);
    auto rel = [](const std::string &path, const std::string &from) {
        return std::filesystem::relative(path, from).string();
    };
    std::string pathWithTools = "PATH=" + s.tools + ":/usr/local/bin:/usr/bin:/bin";
    struct Case {
        const char *name;
        std::vector<std::string> argv;
        std::string cwd;
        std::string path; // PATH entry
    };
    const Case cases[] = {
        {"started as ./qev-package with relative directories",
         {"./qev-package", rel(s.inst, s.tools), rel(app, s.tools)}, s.tools, "PATH=/usr/bin:/bin"},
        {"-s with a relative path",
         {s.tools + "/qev-package", "-s", rel(s.tools, s.tmp.path()) + "/qev-sign", "app", "src/bin"},
         s.tmp.path(), "PATH=/usr/bin:/bin"},
        {"-s with a name found on PATH",
         {s.tools + "/qev-package", "-s", "qev-sign", "app", "src/bin"}, s.tmp.path(), pathWithTools},
    };
    std::string first;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun run;
        run.argv = qevPackageArgv(c.argv[0], std::vector<std::string>(c.argv.begin() + 1, c.argv.end()));
        run.cwd = c.cwd;
        run.env = packagingEnv();
        run.env[0] = c.path;
        ChildResult r = runProgram(run);
        ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
        std::string sig = readFile(s.inst + "/qev.sig");
        if (first.empty())
            first = sig;
        EXPECT_EQ(sig, first);
    }
    EXPECT_EQ(sortedLines(first), expectedRecords(s.inst));
}

TEST(PackagingFingerprint, WrapperAndToolsCarryTheFingerprintOfTheSettings)
{
    std::string missing = missingChainPieces() + missingToolPieces();
    if (!missing.empty())
        GTEST_SKIP() << missing;
    // The first 12 hexadecimal digits of SHA3-256 over the settings text.
    char mask[16];
    // Always eight digits, so a mask of 0x1f is written 0x0000001f. The hash covers this text byte
    // for byte, and other padding would give another fingerprint.
    snprintf(mask, sizeof mask, "0x%08x", QEV_KEY_MASK);
    std::string settings = std::string("QEV_INSTALL_KEY=") + QEV_INSTALL_KEY + "\nQEV_KEY_MASK=" + mask +
                           "\nQEV_TOKEN_TEMPLATE=" + QEV_TOKEN_TEMPLATE + "\n";
    EXPECT_EQ(std::string(QEV_BUILD_FINGERPRINT), oracleSha3(settings).substr(0, 12));

    std::string wrapper = readFile(std::string(QEV_BUILD_DIR) + "/lib64/cqev64");
    const std::string marker = "QEV-BUILD-FINGERPRINT=";
    size_t at = wrapper.find(marker);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(wrapper.substr(at + marker.size(), 12), QEV_BUILD_FINGERPRINT);
    // The search goes on one byte after the first hit. With a second marker, it would be unclear
    // which fingerprint counts.
    EXPECT_EQ(wrapper.find(marker, at + 1), std::string::npos) << "one marker only";
}

// cqev64 and cqev-remote hold the installation key: whoever reads either can
// sign files and forge launch tokens. Others only run them, and --unpriv
// starts of root's installation keep working.
TEST_F(PackagingKey, KeyHoldersAreRunnableButUnreadableForOthers)
{
    std::string demo = demoBinDir();
    if (demo.empty())
        GTEST_SKIP() << "the demo application is not in this build (" QEV_TEST_DEMO_BIN ")";
    // A chain copied in with the usual program mode gets the key's.
    for (const char *f : {"lib64/cqev64", "cqev-remote"})
        ASSERT_EQ(chmod((s.inst + "/" + f).c_str(), 0755), 0);
    ChildResult p = package(s, {s.inst, demo});
    ASSERT_EQ(p.exitStatus, 0) << p.out << p.err;
    for (const char *f : {"lib64/cqev64", "cqev-remote"})
        EXPECT_EQ(modeOf(s.inst + "/" + f), S_IFREG | 0711u) << f;
    EXPECT_EQ(modeOf(s.inst + "/cqev"), S_IFREG | 0755u);
    // The archive that carries cqev64 is its owner's alone; the other is not.
    EXPECT_EQ(modeOf(s.inst + "/lib64.tar.gz"), S_IFREG | 0600u);
    EXPECT_EQ(modeOf(s.inst + "/bin.tar.gz"), S_IFREG | 0644u);
    // cqev-remote unpacks lib64/ with the archive's modes.
    bool listed = false;
    for (const Member &m : archiveMembers(s.inst + "/lib64.tar.gz")) {
        if (m.name == "lib64/cqev64") {
            listed = true;
            EXPECT_EQ(m.mode, "-rwx--x--x");
        } else if (m.name == "lib64/libqev.so") {
            EXPECT_EQ(m.mode, "-rw-r--r--");
        }
    }
    EXPECT_TRUE(listed);

    if (!canDropPrivileges())
        GTEST_SKIP() << "not root: cannot try the key as another user";
    // Another user cannot read the key out of either program or the archive...
    for (const char *f : {"lib64/cqev64", "cqev-remote", "lib64.tar.gz"}) {
        SCOPED_TRACE(f);
        std::string path = s.inst + "/" + f;
        ChildResult r = runInChild([&] {
            dropPrivileges();
            int fd = open(path.c_str(), O_RDONLY);
            printf("%s\n", fd < 0 ? strerror(errno) : "read");
        });
        EXPECT_EQ(r.out, std::string(strerror(EACCES)) + "\n");
    }
    // ...but starts the application with --unpriv as before.
    ProgramRun run;
    run.argv = {s.inst + "/cqev", "--unpriv", "unpriv-arg"};
    run.env = packagingEnv({"HOME=/tmp"});
    run.cwd = "/tmp";
    run.unprivileged = true;
    ChildResult r = runProgram(run);
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(kGenuine), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("unpriv-arg"), std::string::npos) << r.out;

    // qev-package as someone who may not read the wrapper says why.
    ProgramRun again;
    again.argv = qevPackageArgv(s.tools + "/qev-package", {s.inst, demo});
    again.env = packagingEnv();
    again.cwd = "/tmp";
    again.unprivileged = true;
    r = runProgram(again);
    EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
    EXPECT_EQ(r.err, "qev-package: " + s.inst +
                         "/lib64/cqev64: cannot read it (only its owner may: it holds the installation key); "
                         "run qev-package as its owner or as root\n");
}
