// Every allocation the launchers and the wrapper make, failed in turn: the
// k-th allocation after main (up to RunPerl) fails, for k = 1, 2, ... until
// a run has no allocation left to fail. Each run must either end with a
// "QEV Error:" message and the status its failure gives (1; -1 for the
// wrapper's environment), or go on to the application where a failure only
// leaves an entry out; never a signal, never a half-written status line.
#include <gtest/gtest.h>
#include <stdio.h>

#include <map>
#include <string>

#include "assurance_tree.h"
#include "record.h"
#include "oracle.h"

namespace {

struct Tally {
    int injected = 0;
    int endedWithMessage = 0;
    int wentOn = 0;
    std::map<std::string, int> sites; // the failing caller, by message
};

std::string lastLine(const std::string &text)
{
    std::string t = text;
    while (!t.empty() && t.back() == '\n')
        t.pop_back();
    size_t nl = t.rfind('\n');
    return nl == std::string::npos ? t : t.substr(nl + 1);
}

std::string firstLine(const std::string &text)
{
    size_t nl = text.find('\n');
    return nl == std::string::npos ? text : text.substr(0, nl + 1);
}

// Runs the chain from launcher with the k-th allocation of program failing;
// false once no allocation was left to fail.
bool runFailing(AssuranceTree &tree, const std::string &launcher, const std::string &program,
                long k, bool remote, Tally &tally)
{
    std::string log = tree.root / "failalloc.log";
    (void)remove(log.c_str());
    (void)remove(tree.reportPath().c_str());
    (void)remove(tree.statusPath().c_str());
    ProgramRun run;
    run.argv = {tree.inst + "/" + launcher, "-x"};
    if (remote)
        run.argv.push_back("-rs");
    run.cwd = tree.root.path();
    run.env = chainEnv({"LD_PRELOAD=" QEV_TEST_FAILALLOC, "QEV_FAILALLOC_PRELOAD=" QEV_TEST_FAILALLOC,
                        "QEV_FAILALLOC_PROG=" + program,
                        "QEV_FAILALLOC_AT=" + std::to_string(k), "QEV_FAILALLOC_LOG=" + log});
    ChildResult r = runProgram(run);
    std::string events = fileExists(log) ? readFile(log) : "";
    std::string failLine = "fail " + program + " " + std::to_string(k);
    bool injected = events.find(failLine) != std::string::npos;
    std::string where = "k=" + std::to_string(k) + " " + program + " via " + launcher + "\n" + events +
                        "stdout:\n" + r.out + "stderr:\n" + r.err;

    EXPECT_EQ(r.termSignal, 0) << where;
    bool ran = readRecord(tree.reportPath()).has("ran");
    if (r.exitStatus == 0) {
        EXPECT_TRUE(ran) << "status 0 without the application: " << where;
    } else {
        EXPECT_FALSE(ran) << where;
        std::string message = lastLine(r.out);
        bool perrorLine = r.err.find("QEV Error: ") != std::string::npos;
        EXPECT_TRUE(message.rfind("QEV Error: ", 0) == 0 || perrorLine ||
                    r.out.find("QEV Error: ") != std::string::npos)
            << "ended without a message: " << where;
        if (r.exitStatus == 255) {
            EXPECT_EQ(program, "cqev64") << where;
            EXPECT_NE(r.out.find("QEV Error: wrapper - memory allocation failed for myenv. Exiting."),
                      std::string::npos)
                << where;
        } else {
            EXPECT_EQ(r.exitStatus, 1) << where;
        }
        if (injected) {
            // Named by the first error line, with the run's temporary paths cut off.
            size_t at = r.out.find("QEV Error: ");
            std::string site = at != std::string::npos ? r.out.substr(at, r.out.find('\n', at) - at) : lastLine(r.err);
            size_t tmp = site.find(tree.root.path());
            if (tmp != std::string::npos)
                site.replace(tmp, tree.root.path().size(), "TMP");
            tally.sites[site]++;
        }
    }
    if (remote && fileExists(tree.statusPath())) {
        std::string status = readFile(tree.statusPath());
        if (!status.empty()) {
            EXPECT_TRUE(isKnownStatusLine(firstLine(status)))
                << "status file begins with a partial or unknown line [" << firstLine(status) << "] "
                << where;
        }
    }
    if (injected) {
        ++tally.injected;
        (r.exitStatus == 0 ? tally.wentOn : tally.endedWithMessage)++;
    } else {
        EXPECT_EQ(r.exitStatus, 0) << "no failure injected, yet the run failed: " << where;
    }
    return injected;
}

// The launcher hands no LD_PRELOAD on: lib64/cqev64 becomes a script that
// sets it again and execs the real wrapper under the same argument 0, from
// a directory of its own that also holds the runtime library ($ORIGIN).
void preloadWrapper(AssuranceTree &tree)
{
    std::string real = tree.inst + "/lib64/preloaded";
    makeDirs(real);
    ASSERT_EQ(rename((tree.inst + "/lib64/cqev64").c_str(), (real + "/cqev64").c_str()), 0);
    copyFile(tree.inst + "/lib64/libqev.so", real + "/libqev.so", 0644);
    writeFile(tree.inst + "/lib64/cqev64",
              "#!/bin/bash\n"
              "LD_PRELOAD=$QEV_FAILALLOC_PRELOAD exec -a \"$0\" \"${0%/*}/preloaded/cqev64\" \"$@\"\n",
              0755);
    std::string tar = "tar -czf '" + tree.inst + "/lib64.tar.gz' -C '" + tree.inst + "' lib64";
    ASSERT_EQ(system(tar.c_str()), 0); /* cqev-remote unpacks it over lib64 */
    oracleListIn(tree.inst + "/qev.sig", tree.inst + "/lib64.tar.gz"); /* and only a listed one */
}

void sweep(const std::string &launcher, const std::string &program, bool remote)
{
    AssuranceTree tree;
    if (program == "cqev64") {
        preloadWrapper(tree);
        if (::testing::Test::HasFatalFailure())
            return;
    }
    // A preloaded allocator cannot reach the static launchers: when the
    // launcher is the program under test, the dynamic build of the same
    // source stands in its place.
    if (program == "cqev")
        copyFile(QEV_TEST_DYNAMIC_CQEV, tree.inst + "/cqev", 0755);
    else if (program == "cqev-remote")
        copyFile(QEV_TEST_DYNAMIC_CQEV_REMOTE, tree.inst + "/cqev-remote", 0755);
    Tally tally;
    long k = 1;
    for (; k < 5000; ++k) {
        if (!runFailing(tree, launcher, program, k, remote, tally))
            break;
        if (::testing::Test::HasFailure())
            return;
    }
    ASSERT_LT(k, 5000) << "the allocations never ran out";
    ASSERT_GT(tally.injected, 0);
    printf("alloc-failure %s via %s%s: %d allocations failed in turn, %d ended with their message, "
           "%d went on with an entry left out, 0 crashes\n",
           program.c_str(), launcher.c_str(), remote ? " -rs" : "", tally.injected,
           tally.endedWithMessage, tally.wentOn);
    for (const auto &s : tally.sites)
        printf("    %4d x %s\n", s.second, s.first.c_str());
}

} // namespace

TEST(AllocFailure, LauncherCommandLineMode) { sweep("cqev", "cqev", false); }
TEST(AllocFailure, WrapperUnderTheLauncher) { sweep("cqev", "cqev64", false); }
// Remote mode: the status file must never hold a partial line.
TEST(RemoteAllocFailure, RemoteLauncher) { sweep("cqev-remote", "cqev-remote", true); }
TEST(RemoteAllocFailure, WrapperWithStatusFile) { sweep("cqev-remote", "cqev64", true); }
