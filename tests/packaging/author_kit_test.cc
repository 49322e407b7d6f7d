// The application author's kit: its modules installed as a component, the
// QEV::Runtime stand-in giving way to the chain's built-in package, and the
// example test that runs with plain prove.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "files.h"
#include "origin.h"
#include "packaging_support.h"

namespace {

// Checks the author kit's Perl modules outside the chain and inside it. The first test installs
// the kit as a component and compiles the demo application against it. The second packages an
// application that carries the kit's QEV/Runtime.pm and starts it through cqev, and the third runs
// examples/t under prove. Every program is started with an environment from packagingEnv, and a
// test skips when a piece it needs is absent.
const std::string kKit = std::string(QEV_BUILD_DIR) + "/examples/kit";

// env finds perl on the search path set in run.env. A relative path in args is taken from cwd,
// which is the root directory unless the caller names another.
ChildResult perl(const std::vector<std::string> &args, const std::string &cwd = "/")
{
    ProgramRun run;
    run.argv = {"/usr/bin/env", "perl"};
    run.argv.insert(run.argv.end(), args.begin(), args.end());
    run.env = packagingEnv({"HOME=/tmp"});
    run.cwd = cwd;
    return runProgram(run);
}

} // namespace

TEST(PackagingAuthorKit, ComponentInstallsTheModulesAnApplicationCompilesAgainst)
{
    if (!fileExists(kKit + "/QEV/BuildSettings.pm"))
        GTEST_SKIP() << "the author kit is not in this build";
    TempDir tmp;
    ChildResult r = installComponent("author-kit", tmp / "kit", "", 077);
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    const std::string dir = tmp / "kit/share/perl5";
    // The whole listing is compared, directories included, so a module too many fails just as a
    // missing one does.
    EXPECT_EQ(treeEntries(dir), (std::vector<std::string>{"QEV", "QEV/BuildSettings.pm", "QEV/LaunchToken.pm",
                                                          "QEV/Runtime.pm"}));
    // The type bits are part of the comparison. An install that let umask 077 through would give
    // 0700 here and 0600 for the module.
    EXPECT_EQ(modeOf(dir + "/QEV"), S_IFDIR | 0755u);
    EXPECT_EQ(modeOf(dir + "/QEV/Runtime.pm"), S_IFREG | 0644u);
    EXPECT_EQ(modeOf(tmp / "kit"), S_IFDIR | 0755u) << "created under umask 077";

    // The demo application compiles outside the chain with nothing but the kit.
    r = perl({"-I", dir, "-c", std::string(QEV_SOURCE_DIR) + "/examples/bin/QEV.pm"});
    // perl -c reports on standard error even when it succeeds, so the text is looked for in r.err.
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.err.find("syntax OK"), std::string::npos) << r.err;
}

TEST(PackagingAuthorKit, BuiltInRuntimeWinsOverTheStandInInsideTheChain)
{
    std::string missing = missingChainPieces() + missingToolPieces();
    if (!missing.empty())
        GTEST_SKIP() << missing;
    TempDir tmp;
    std::string inst = tmp / "app";
    ChildResult r = installComponent("chain", inst);
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    ChildResult t = installComponent("tools", tmp / "tools");
    ASSERT_EQ(t.exitStatus, 0) << t.out << t.err;

    // The stand-in shipped inside bin/, first on @INC, and read by every way
    // Perl has of loading a file.
    std::string app = tmp / "src/bin";
    makeDirs(app + "/QEV");
    copyFile(kKit + "/QEV/Runtime.pm", app + "/QEV/Runtime.pm", 0644);
    writeFile(app + "/QEV.pm",
              "use Cwd qw(getcwd);\n"
              "use QEV::Runtime;\n"
              "require QEV::Runtime;\n"
              "do 'QEV/Runtime.pm';\n"
              "print 'xserver=', QEV::Runtime::checkXserver(), \"\\n\";\n"
              "my $r = QEV::Runtime::removePlaintextPerl(getcwd() . '/bin');\n"
              "print \"sweep=$r\\n\";\n");
    r = [&] {
        ProgramRun run;
        run.argv = qevPackageArgv(tmp / "tools/bin/qev-package", {inst, app});
        run.env = packagingEnv();
        return runProgram(run);
    }();
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;

    ProgramRun run;
    run.argv = {inst + "/cqev", "-d"};
    if (getuid() != 0)
        run.argv.push_back("--unpriv");
    run.env = packagingEnv({"HOME=/tmp"});
    run.cwd = tmp.path();
    r = runProgram(run);
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("xserver=0\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("sweep=0\n"), std::string::npos) << r.out << r.err;
    EXPECT_EQ((r.out + r.err).find("only available while"), std::string::npos) << r.out << r.err;
}

TEST(PackagingAuthorKit, ExampleTestRunsWithPlainProve)
{
    std::string missing = missingChainPieces() + missingToolPieces();
    if (!missing.empty())
        GTEST_SKIP() << missing;
    if (access("/usr/bin/prove", X_OK) != 0)
        GTEST_SKIP() << "prove is not installed (Debian package perl)";
    // An author runs it as an ordinary user; as root the chain starts
    // without --unpriv, so both ways count.
    for (bool unprivileged : {false, true}) {
        SCOPED_TRACE(unprivileged ? "as the unprivileged test user" : "as this user");
        if (unprivileged && !canDropPrivileges()) {
            std::cout << "[   INFO   ] not root: the prove run as another user is left out\n";
            continue;
        }
        // The build's test key is its owner's alone: another user signs
        // with a copy of their own.
        TempDir keys;
        std::vector<std::string> extra = {"HOME=/tmp", std::string("QEV_BUILD_DIR=") + QEV_BUILD_DIR};
        if (unprivileged && !testKeyFile("packager", ".key").empty()) {
            std::string copy = keys / "packager.key";
            copyFile(testKeyFile("packager", ".key"), copy, 0600);
            if (chown(copy.c_str(), testUserUid(), testUserGid()) != 0)
                FAIL() << "cannot give " << copy << " to the test user";
            extra.push_back("QEV_STAGE_KEY=" + copy);
        }
        ProgramRun run;
        run.argv = {"/usr/bin/prove", std::string(QEV_SOURCE_DIR) + "/examples/t"};
        run.env = packagingEnv(extra);
        run.cwd = QEV_SOURCE_DIR;
        run.unprivileged = unprivileged;
        ChildResult r = runProgram(run);
        EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("Result: PASS"), std::string::npos) << r.out << r.err;
        EXPECT_EQ(r.out.find("skipped"), std::string::npos) << r.out;
    }
}
