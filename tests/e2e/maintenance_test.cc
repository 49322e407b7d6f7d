// The wrapper's maintenance operations, called by a Perl application that
// the real chain started, through the package QEV::Runtime of libqev.so.
#include "chain_support.h"
#include "files.h"
#include "oracle.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

// What checkIfFipsMode must say on this machine.
int machineFipsMode()
{
    // A system without this file has no FIPS switch to read, so a failed open counts as off and
    // gives 0.
    std::ifstream in("/proc/sys/crypto/fips_enabled");
    if (!in)
        return 0;
    // The buffer holds one byte more than is read and starts zeroed, so the text stays terminated
    // even when four bytes arrive. "1\n" gives 1; "0\n" or an empty read gives 0.
    char buf[5] = {};
    in.read(buf, 4);
    return std::string(buf).find('1') != std::string::npos ? 1 : 0;
}

class ChainMaintenance : public ::testing::Test {
protected:
    // tmp has to stay the first member: members are initialized in declaration order, and inst is
    // built from it.
    TempDir tmp;
    std::string inst = tmp / "app";
    std::string real;

    void SetUp() override
    {
        stageInstallation(inst, builtChain(QEV_MAINTENANCE_PM));
        makeDirs(inst + "/bin/QEV");
        writeFile(inst + "/bin/QEV/Extra.pm", "package QEV::Extra;\n1;\n");
        writeFile(inst + "/bin/helper.pl", "1;\n");
        writeFile(inst + "/bin/notes.txt", "not examined\n");
        writeFile(inst + "/bin/Secret.pm", "use Filter::Crypto::Decrypt;\nencrypted bytes\n");
        writeFile(inst + "/lib64/plugin.pl", "1;\n");
        writeFile(inst + "/lib64/notes.txt", "not examined\n");
        writeFile(inst + "/lib64/Secret.pm", "use Filter::Crypto::Decrypt;\nencrypted bytes\n");
        std::string err;
        if (!signWithQevSign(inst, &err))
            GTEST_SKIP() << err;
        real = canonical(inst);
    }

    ChildResult run(const std::vector<std::string> &ops)
    {
        return runChain(inst, ops, {"PATH=/usr/bin:/bin"}, tmp.path());
    }
};

TEST_F(ChainMaintenance, SignedInstallationPassesAndProbesAnswer)
{
    // Files that the application's sweep passes over may change freely;
    // below bin/ the start-up sweep verifies every file.
    writeFile(inst + "/lib64/notes.txt", "changed after signing\n");
    writeFile(inst + "/lib64/Secret.pm", "use Filter::Crypto::Decrypt;\nother bytes\n");
    ChildResult r = run({"sweep=" + real + "/bin", "sweep=" + real + "/lib64", "fips=" + real, "xserver"});
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "before sweep\nsweep returned 0\nbefore sweep\nsweep returned 0\n"
                     "fips " + std::to_string(machineFipsMode()) + "\nxserver 0\napplication done\n");
}

// bin/ passes the start-up sweep before the application runs (tested with
// the start-up); lib64/ is the tree only the application's call checks.
TEST_F(ChainMaintenance, TamperedFileEndsTheWholeProcess)
{
    struct Case {
        const char *file;
        const char *content;
    };
    const Case cases[] = {
        {"lib64/plugin.pl", "1;\nsub evil {}\n"},
        {"lib64/added.pm", "package Added;\n1;\n"},
        {"lib64/libextra.so.1", "\x7f" "ELF"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::string path = real + "/" + c.file;
        std::string before = fileExists(path) ? readFile(path) : std::string();
        writeFile(path, c.content);
        ChildResult r = run({"sweep=" + real + "/lib64", "xserver"});
        EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
        std::string hash = oracleFileHmac(installKeyText(), path).substr(0, 20);
        EXPECT_EQ(r.out, "before sweep\nQEV Error: wrapper-versig: signature not found in table for " + path +
                             " hash -- " + hash + ". . .\nPlease reinstall QEV. Exiting.\n");
        if (before.empty())
            (void)unlink(path.c_str());
        else
            writeFile(path, before);
    }
}

TEST_F(ChainMaintenance, MissingRootEndsTheProcessWithTheWalkError)
{
    ChildResult r = run({"-d", "sweep=" + real + "/nowhere"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find("QEV Error: wrapper - nftw failed: No such file or directory\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("application done"), std::string::npos);
}

// The demo application of examples/ through the chain: it checks its token
// and sweeps its own installation.
TEST(ChainDemo, DemoApplicationFindsItsTokenGenuine)
{
    TempDir tmp;
    std::string inst = tmp / "demo";
    stageInstallation(inst, builtChain(QEV_TEST_DEMO_BIN "/QEV.pm"));
    copyTree(QEV_TEST_DEMO_BIN, inst + "/bin");
    std::string err;
    if (!signWithQevSign(inst, &err))
        GTEST_SKIP() << err;
    ChildResult r = runChain(inst, {"hello"}, {"PATH=/usr/bin:/bin"}, tmp.path());
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Launch token: token genuine\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Installation check: every Perl file and library is signed\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("] hello\n"), std::string::npos) << r.out;

    // The same module run outside the chain with a made-up token.
    ProgramRun p;
    p.argv = {"/usr/bin/perl", inst + "/bin/QEV.pm", "--run" + std::string(64, 'a'), "--localCmdDir=/", "--starttime=5"};
    p.env = {"PATH=/usr/bin:/bin", "PERL5LIB=" + inst + "/bin"};
    ChildResult direct = runProgram(p);
    EXPECT_NE(direct.out.find("Launch token: token NOT genuine\n"), std::string::npos) << direct.out << direct.err;
}

} // namespace
