/*
 * Builds an installation directory from a plan, copying only what the plan names, and can then
 * pack it. Directories are made before the files in them, since the copy helper creates none.
 * Packing needs both lib64 and bin to be there, and an existing qev.sig to append to.
 */
#include "stage.h"

#include <unistd.h>

#include <stdexcept>

#include "child.h"
#include "files.h"
#include "oracle.h"

StagePlan builtChain(const std::string &mainModule)
{
    StagePlan plan;
    plan.launchers = true;
    plan.wrapper = QEV_TEST_CQEV64;
    plan.runtime = QEV_TEST_LIBQEV;
    plan.mainModule = mainModule;
    return plan;
}

void stageInstallation(const std::string &dir, const StagePlan &plan)
{
    makeDirs(dir);
    if (plan.launchers) {
        copyFile(QEV_TEST_CQEV, dir + "/cqev", 0755);
        copyFile(QEV_TEST_CQEV_REMOTE, dir + "/cqev-remote", 0755);
        // The target is relative, so the link keeps working if the directory moves. A second
        // staging into the same dir throws here.
        if (symlink("cqev", (dir + "/qev").c_str()) != 0)
            throw std::runtime_error("cannot link " + dir + "/qev");
    }
    if (!plan.wrapper.empty() || !plan.runtime.empty())
        makeDirs(dir + "/lib64");
    if (!plan.wrapper.empty())
        copyFile(plan.wrapper, dir + "/lib64/cqev64", 0755);
    if (!plan.runtime.empty())
        copyFile(plan.runtime, dir + "/lib64/libqev.so", 0644);
    if (plan.bin || !plan.mainModule.empty() || !plan.mainText.empty())
        makeDirs(dir + "/bin");
    // mainModule wins when both are given.
    if (!plan.mainModule.empty())
        copyFile(plan.mainModule, dir + "/bin/QEV.pm", 0644);
    else if (!plan.mainText.empty())
        writeFile(dir + "/bin/QEV.pm", plan.mainText);
    if (!plan.sigText.empty())
        writeFile(dir + "/qev.sig", plan.sigText);
}

void packArchives(const std::string &dir, bool keepTrees)
{
    ProgramRun tar;
    // The && chain stops at the first failure, so the trees are removed only after both archives
    // were written.
    tar.argv = {"/bin/sh", "-c",
                std::string("tar czf lib64.tar.gz lib64 && tar czf bin.tar.gz bin") +
                    (keepTrees ? "" : " && rm -r lib64 bin")};
    tar.env = {"PATH=/usr/bin:/bin"};
    tar.cwd = dir;
    ChildResult r = runProgram(tar);
    if (r.exitStatus != 0)
        throw std::runtime_error("cannot pack the archives in " + dir + ": " + r.err);
    // Signed last, because the record covers the bytes of the finished archive.
    oracleListIn(dir + "/qev.sig", dir + "/lib64.tar.gz");
    oracleListIn(dir + "/qev.sig", dir + "/bin.tar.gz");
}
