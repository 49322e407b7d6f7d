// The application's bin/ is verified against qev.sig before Perl compiles a
// line of it: a changed, added or unsigned file stops the start there.
#include "chain_support.h"
#include "files.h"
#include "oracle.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace {

class StartupSweepTest : public ::testing::Test {
protected:
    TempDir tmp;
    std::string inst = tmp / "app";
    std::string marker = tmp / "ran";
    std::string real;

    void SetUp() override
    {
        // The first thing the application does, at compile time, is leave
        // the marker; then it uses its module.
        std::string main = tmp / "QEV.pm";
        writeFile(main, "BEGIN { open(my $f, '>', '" + marker +
                            "') or die; print \"first line ran\\n\" }\n"
                            "use QEV::Extra;\nprint QEV::Extra::answer(), \"\\n\";\n");
        stageChain(inst, main);
        makeDirs(inst + "/bin/QEV");
        writeFile(inst + "/bin/QEV/Extra.pm", "package QEV::Extra;\nsub answer { 42 }\n1;\n");
        signApplication(inst);
        real = canonical(inst);
    }

    ChildResult run(const std::string &dir) { return runChain(dir, {}, {"PATH=/usr/bin:/bin"}, tmp.path()); }
    ChildResult run() { return run(inst); }

    // A root-owned directory of links into the installation, which starts it
    // as the installation itself does.
    std::string linkDirectory()
    {
        std::string links = tmp / "links";
        makeDirs(links);
        for (const char *name : {"cqev", "qev.sig", "lib64", "bin"})
            EXPECT_EQ(symlink((inst + "/" + name).c_str(), (links + "/" + name).c_str()), 0) << name;
        return links;
    }
};

TEST_F(StartupSweepTest, SignedApplicationStarts)
{
    // Encrypted modules are the source filter's to check, as the sweep says.
    writeFile(inst + "/bin/QEV/Crypted.pm", "use Filter::Crypto::Decrypt;\nnot signed\n");
    ChildResult r = run();
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "first line ran\n42\n");
}

TEST_F(StartupSweepTest, UnverifiedFileStopsTheStartBeforeAnyOfItRuns)
{
    struct Case {
        const char *what;
        const char *file; // below bin/
        const char *content;
    };
    const Case cases[] = {
        {"tampered module", "QEV/Extra.pm", "package QEV::Extra;\nsub answer { system 'id' }\n1;\n"},
        {"edited main module", "QEV.pm", "BEGIN { open(my $f, '>', 'x') }\nprint \"evil\\n\";\n"},
        {"added module", "QEV/Added.pm", "package QEV::Added;\n1;\n"},
        {"added script", "tool.pl", "print 1;\n"},
        {"added shared object", "auto/libx.so", "\x7f" "ELF"},
    };
    // Started through a directory of links, bin/ is a link: swept where it leads.
    const struct {
        const char *what;
        std::string dir;
        std::string swept; // the module's directory as the sweep names it
    } starts[] = {{"from the installation", inst, real + "//bin/"},
                  {"through a directory of links", linkDirectory(), real + "/bin/"}};
    for (const auto &start : starts)
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(start.what) + ": " + c.what);
        std::string path = inst + "/bin/" + c.file;
        bool existed = fileExists(path);
        std::string before = existed ? readFile(path) : "";
        makeDirs(path.substr(0, path.rfind('/')));
        writeFile(path, c.content);

        ChildResult r = run(start.dir);
        std::string swept = start.swept + c.file;
        std::string hash = oracleFileHmac(installKeyText(), path).substr(0, 20);
        EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
        EXPECT_EQ(r.out, "QEV Error: wrapper-versig: signature not found in table for " + swept + " hash -- " +
                             hash + ". . .\nPlease reinstall QEV. Exiting.\n");
        EXPECT_FALSE(fileExists(marker));
        EXPECT_FALSE(fileExists(inst + "/x"));

        if (existed)
            writeFile(path, before);
        else
            ASSERT_EQ(unlink(path.c_str()), 0);
        ASSERT_EQ(run(start.dir).exitStatus, 0) << "restored";
        ASSERT_EQ(unlink(marker.c_str()), 0);
    }
}

} // namespace
