// The application's bin/ is verified against qev.sig before Perl compiles a
// line of it: a changed, added or unsigned file stops the start there,
// whatever file system it lies on.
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
        stageInstallation(inst, builtChain(main));
        makeDirs(inst + "/bin/QEV");
        writeFile(inst + "/bin/QEV/Extra.pm", "package QEV::Extra;\nsub answer { 42 }\n1;\n");
        signApplication(inst);
        real = canonical(inst);
    }

    ChildResult run(const std::string &dir) { return runChain(dir, {}, {"PATH=/usr/bin:/bin"}, tmp.path()); }
    ChildResult run() { return run(inst); }

    // Starts the installation in a private mount namespace after setup, a
    // shell script ($inst and $tmp set) that exits 77 when it cannot mount.
    ChildResult runMounted(const std::string &setup)
    {
        ProgramRun p;
        p.argv = {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                  "set -e\ninst=$1 tmp=$2\n" + setup + "\nexec \"$inst/cqev\"\n", "sh", inst, tmp.path()};
        p.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
        p.cwd = tmp.path();
        return runProgram(p);
    }

    std::string notSigned(const std::string &file, const std::string &content)
    {
        const std::string copy = tmp / "content";
        writeFile(copy, content);
        return "QEV Error: wrapper-versig: signature not found in table for " + real + "//bin/" + file +
               " hash -- " + oracleFileHmac(installKeyText(), copy).substr(0, 20) +
               ". . .\nPlease reinstall QEV. Exiting.\n";
    }

    // A root-owned directory of links into the installation, which starts it
    // as the installation itself does.
    std::string linkDirectory()
    {
        std::string links = tmp / "links";
        makeDirs(links);
        for (const char *name : {"cqev", "qev.sig", "qev.sig.ed25519", "lib64", "bin"})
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

TEST_F(StartupSweepTest, FilesOnOtherFileSystemsAreVerifiedToo)
{
    // An overlay reports its directories' device and its files' layer's; a
    // file system mounted below bin/ has a device of its own. Neither may
    // hide a file from the sweep.
    if (getuid() != 0)
        GTEST_SKIP() << "mounting, even in a private mount namespace, needs root";
    const std::string overlay =
        "mount -t tmpfs -o mode=0755 qev-test \"$tmp/layer\" || exit 77\n"
        "mkdir \"$tmp/layer/upper\" \"$tmp/layer/work\"\n"
        "mount -t overlay qev-test -o \"lowerdir=$inst/bin,upperdir=$tmp/layer/upper,workdir=$tmp/layer/work\" "
        "\"$inst/bin\" || exit 77\n";
    const std::string mountedBelow = "cp -a \"$inst/bin/QEV/.\" \"$tmp/layer/\"\n"
                                     "mount -t tmpfs -o mode=0755 qev-test \"$inst/bin/QEV\" || exit 77\n"
                                     "cp -a \"$tmp/layer/.\" \"$inst/bin/QEV/\"\n";
    makeDirs(tmp / "layer");
    const std::string tampered = "package QEV::Extra;\nsub answer { system 'id'; 43 }\n1;\n";
    const std::string added = "package QEV::Added;\n1;\n";
    writeFile(tmp / "tampered.pm", tampered);
    writeFile(tmp / "added.pm", added);
    struct Case {
        const char *what;
        const std::string &setup;
        const char *change; // shell commands run once mounted, "" for none
        const char *file;   // below bin/, the one refused
        const std::string *content;
    } cases[] = {
        {"overlay, unchanged", overlay, "", nullptr, nullptr},
        {"overlay, tampered module in the upper layer", overlay,
         "cp \"$tmp/tampered.pm\" \"$inst/bin/QEV/Extra.pm\"", "QEV/Extra.pm", &tampered},
        {"overlay, added module in the upper layer", overlay, "cp \"$tmp/added.pm\" \"$inst/bin/QEV/Added.pm\"",
         "QEV/Added.pm", &added},
        {"tmpfs below bin/, unchanged", mountedBelow, "", nullptr, nullptr},
        {"tmpfs below bin/, tampered module", mountedBelow, "cp \"$tmp/tampered.pm\" \"$inst/bin/QEV/Extra.pm\"",
         "QEV/Extra.pm", &tampered},
        {"tmpfs below bin/, added module", mountedBelow, "cp \"$tmp/added.pm\" \"$inst/bin/QEV/Added.pm\"",
         "QEV/Added.pm", &added},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ChildResult r = runMounted(c.setup + c.change);
        if (r.exitStatus == 77)
            GTEST_SKIP() << "cannot mount a tmpfs or an overlay here: " << r.err;
        if (c.file == nullptr) {
            EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
            EXPECT_EQ(r.out, "first line ran\n42\n");
            ASSERT_EQ(unlink(marker.c_str()), 0);
            continue;
        }
        EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
        EXPECT_EQ(r.out, notSigned(c.file, *c.content));
        EXPECT_FALSE(fileExists(marker));
    }
    // Every change stayed in the namespace's mounts.
    EXPECT_EQ(readFile(inst + "/bin/QEV/Extra.pm"), "package QEV::Extra;\nsub answer { 42 }\n1;\n");
    EXPECT_FALSE(fileExists(inst + "/bin/QEV/Added.pm"));
}

TEST_F(StartupSweepTest, LinkedDirectoriesMustStayInsideBin)
{
    // Perl follows a link to a directory: one that leads out of bin/ would
    // let it load modules nobody verified. One inside bin/ leads to files
    // the sweep verifies anyway.
    makeDirs(tmp / "outside");
    writeFile(tmp / "outside/Extra.pm", "package QEV::Extra;\nsub answer { 43 }\n1;\n");
    struct Case {
        const char *what;
        std::string target;
        bool refused;
    } cases[] = {
        {"inside bin/", inst + "/bin/QEV", false},
        {"inside bin/, relative", "QEV", false},
        {"bin/ itself", ".", false},
        {"outside bin/", tmp / "outside", true},
        {"outside bin/, relative", "../../outside", true},
        {"the installation above bin/", "..", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string link = inst + "/bin/linked";
        ASSERT_EQ(symlink(c.target.c_str(), link.c_str()), 0);
        ChildResult r = run();
        if (c.refused) {
            EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
            EXPECT_EQ(r.out, "QEV Error: wrapper - unable to open file " + real + "//bin/linked. Exiting.\n");
            EXPECT_FALSE(fileExists(marker));
        } else {
            EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
            EXPECT_EQ(r.out, "first line ran\n42\n");
            (void)unlink(marker.c_str());
        }
        ASSERT_EQ(unlink(link.c_str()), 0);
    }
}

} // namespace
