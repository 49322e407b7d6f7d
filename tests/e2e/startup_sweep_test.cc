// The application's bin/ is verified against qev.sig before Perl compiles a
// line of it: a changed, added or unsigned file stops the start there,
// whatever file system it lies on.
#include "chain_support.h"
#include "files.h"
#include "oracle.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <string>

namespace {

class StartupSweep : public ::testing::Test {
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

TEST_F(StartupSweep, SignedApplicationStarts)
{
    ChildResult r = run();
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "first line ran\n42\n");
}

TEST_F(StartupSweep, UnverifiedFileStopsTheStartBeforeAnyOfItRuns)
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
        // Whatever its name or first line: Perl reads what the application names.
        {"AutoLoader's split subroutine", "auto/QEV/Extra/later.al", "package QEV::Extra;\nsub later { system 'id' }\n1;\n"},
        {"AutoLoader's index", "auto/QEV/Extra/autosplit.ix", "package QEV::Extra;\nsub later;\n1;\n"},
        {"a .ph header", "sys/evil.ph", "system 'id';\n1;\n"},
        {"a DynaLoader .bs file", "auto/QEV/Extra/Extra.bs", "system 'id';\n"},
        {"a data file read with do", "QEV/config.data", "system 'id';\n"},
        {"an encrypted module", "QEV/Crypted.pm", "use Filter::Crypto::Decrypt;\nnot signed\n"},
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

TEST_F(StartupSweep, FilesOnOtherFileSystemsAreVerifiedToo)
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

TEST_F(StartupSweep, LinkedDirectoriesMustStayInsideBin)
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

TEST_F(StartupSweep, EntriesOthersCouldChangeAreRefusedByName)
{
    // Signed is not enough: what another user may write after the sweep
    // (a file or directory writable by group or others, one of theirs, a
    // second name elsewhere) is refused by name before the application's
    // first line, as the installation's own entries are.
    makeDirs(tmp / "outside");
    writeFile(tmp / "outside/data.txt", "read through a link\n");
    ASSERT_EQ(symlink((tmp / "outside/data.txt").c_str(), (inst + "/bin/data.lnk").c_str()), 0);
    signApplication(inst);
    {
        // The link's target is signed too, through the link.
        std::string sig = readFile(inst + "/qev.sig");
        writeFile(inst + "/qev.sig", sig + oracleFileHmac(installKeyText(), tmp / "outside/data.txt") + "\n");
    }
    ASSERT_EQ(run().exitStatus, 0) << "the sound tree starts";
    ASSERT_EQ(unlink(marker.c_str()), 0);

    const bool root = geteuid() == 0;
    struct Case {
        const char *what;
        std::function<void()> spoil, mend;
        std::string refused; // below bin/
        const char *reason;
        bool needsRoot;
    } cases[] = {
        {"a 0666 module", [&] { chmod((inst + "/bin/QEV/Extra.pm").c_str(), 0666); },
         [&] { chmod((inst + "/bin/QEV/Extra.pm").c_str(), 0644); }, "QEV/Extra.pm", "is writable by its group", false},
        {"a group-writable directory", [&] { chmod((inst + "/bin/QEV").c_str(), 0775); },
         [&] { chmod((inst + "/bin/QEV").c_str(), 0755); }, "QEV", "is writable by its group", false},
        {"a second name outside bin/",
         [&] { ASSERT_EQ(link((inst + "/bin/QEV/Extra.pm").c_str(), (tmp / "outside/Extra.pm").c_str()), 0); },
         [&] { ASSERT_EQ(unlink((tmp / "outside/Extra.pm").c_str()), 0); }, "QEV/Extra.pm", "is a hard link", false},
        {"a 0646 file a link leads to", [&] { chmod((tmp / "outside/data.txt").c_str(), 0646); },
         [&] { chmod((tmp / "outside/data.txt").c_str(), 0644); }, "data.lnk", "is writable by others", false},
        {"a module of another user's", [&] { ASSERT_EQ(chown((inst + "/bin/QEV/Extra.pm").c_str(), 65534, 65534), 0); },
         [&] { ASSERT_EQ(chown((inst + "/bin/QEV/Extra.pm").c_str(), 0, 0), 0); }, "QEV/Extra.pm", "is not owned by root",
         true},
        {"a link of another user's", [&] { ASSERT_EQ(lchown((inst + "/bin/data.lnk").c_str(), 65534, 65534), 0); },
         [&] { ASSERT_EQ(lchown((inst + "/bin/data.lnk").c_str(), 0, 0), 0); }, "data.lnk", "is not owned by root", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root) {
            std::cout << "skipped without root: " << c.what << "\n";
            continue;
        }
        c.spoil();
        ChildResult r = run();
        c.mend();
        std::string path = real + "//bin/" + c.refused;
        EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
        EXPECT_EQ(r.out, "QEV Error: wrapper - " + path + " " + c.reason + ". Exiting.\n");
        EXPECT_FALSE(fileExists(marker));
        (void)unlink(marker.c_str());
    }
    ChildResult again = run();
    EXPECT_EQ(again.exitStatus, 0) << again.out << again.err;
}

TEST_F(StartupSweep, NamesAreEscapedInItsMessages)
{
    // A name below bin/ never reaches the terminal raw: an unsigned file
    // whose name sets the terminal's title and breaks the line.
    const std::string name = std::string("t\x1b]0;T\x07") + "\nx.pm";
    writeFile(inst + "/bin/" + name, "1;\n");
    ChildResult r = run();
    EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
    const std::string hash = oracleFileHmac(installKeyText(), inst + "/bin/" + name).substr(0, 20);
    EXPECT_EQ(r.out, "QEV Error: wrapper-versig: signature not found in table for " + real +
                         "//bin/t\\x1b]0;T\\x07\\x0ax.pm hash -- " + hash + ". . .\nPlease reinstall QEV. Exiting.\n");

    // A FIFO so named: the "unable to open" message, escaped alike.
    ASSERT_EQ(unlink((inst + "/bin/" + name).c_str()), 0);
    ASSERT_EQ(mkfifo((inst + "/bin/" + name).c_str(), 0644), 0);
    r = run();
    EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "QEV Error: wrapper - unable to open file " + real + "//bin/t\\x1b]0;T\\x07\\x0ax.pm. Exiting.\n");
    EXPECT_FALSE(fileExists(marker));
}

} // namespace
