/*
 * Runs the plaintext-Perl sweep, its stricter start-up variant, the walk callback and the FIPS
 * switch reader against small temporary trees, and compares exit status, standard output and
 * standard error exactly. A refusal ends the process, so sweeps run in a child, and the messages
 * expected from them are put together here with an HMAC from the oracle. The usual path is to
 * build a tree, write qev.sig from the files that shall pass, then load that table in the child
 * and walk the tree. A record depends on a file's content and not on its path, so files with equal
 * content share one, which several trees use on purpose and others avoid.
 */
#include "wrapper/maintenance.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "build_settings.h"
#include "child.h"
#include "common/globals.h"
#include "common/sigtable.h"
#include "files.h"
#include "oracle.h"

/* The test build's hook on the FIPS switch file (see maintenance_tests.cmake). */
extern "C" const char *qevFipsSwitchPath;

namespace {

// The key is worked out on the first call and kept in a function-local static, so the returned
// reference stays valid for later calls and the work is done once.
const std::string &keyText()
{
    static const std::string key = oracleKeyText(QEV_INSTALL_KEY, QEV_KEY_MASK);
    return key;
}

// Reads the file at the moment of the call, so it must already hold its final content. The path
// itself does not enter the HMAC: a link and its target give the same signature.
std::string signatureOf(const std::string &path)
{
    return oracleFileHmac(keyText(), path);
}

// Writes one line per file, 64 hex digits and a newline, in the order given and without removing
// duplicates. An empty list gives an empty qev.sig, which loads as a table that matches nothing,
// so the first examined file ends the sweep.
void writeSigFile(const std::string &sigPath, const std::vector<std::string> &signedFiles)
{
    std::string records;
    for (const std::string &f : signedFiles)
        records += signatureOf(f) + "\n";
    writeFile(sigPath, records);
}

// Builds the refusal text from the path as the walk spells it and the first 20 of the 64 hex
// digits. The file is hashed again here, so the message has to be built before a test unlinks it.
std::string notFoundMessage(const std::string &path)
{
    return "QEV Error: wrapper-versig: signature not found in table for " + path + " hash -- " +
           signatureOf(path).substr(0, 20) + ". . .\nPlease reinstall QEV. Exiting.\n";
}

// Loads the table from sigPath and sweeps root in a child; a sweep that
// returns anything but 0 ends the child with 99.
ChildResult sweep(const std::string &sigPath, const std::string &root, bool unprivileged = false)
{
    // Status 1 never comes from this lambda, which ends with 0 or 99, so a test that sees 1 knows
    // that the code under test ended the process itself.
    return runInChild([&] {
        // Privileges go before the table is loaded, so the signature file has to be readable to
        // the unprivileged user too. Without the drop, root would read files whatever their mode
        // bits say.
        if (unprivileged)
            dropPrivileges();
        initsigtablenix("wrapper", sigPath.c_str());
        exit(removePlaintextPerl(root.c_str()) == 0 ? 0 : 99);
    });
}

size_t countOf(const std::string &haystack, const std::string &needle)
{
    size_t n = 0;
    // The search resumes one character after the last hit, so overlapping hits count: "aa" is
    // found twice in "aaa".
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
        ++n;
    return n;
}

// These 28 characters, at the very start of a Perl file, are what spares it from the signature
// check. kSelection uses the string in its initializers, so it must stay defined above that table:
// objects in one source file are initialized in order.
const std::string kHeader = "use Filter::Crypto::Decrypt;";

// One file of a tree and whether the sweep is expected to ask for its signature.
struct SelectionCase {
    const char *name;
    const char *rel; // below the tree's root
    // A std::string and not a C string, because some contents hold a zero byte or are compared by
    // length.
    std::string content;
    bool examined;
};

// Perl names are taken by their suffix: module.pmc and script.pl~ count, Mod.pm.bak does not. For
// other files ".so" anywhere in the path is enough, which is why notes.txt below ".sources" is
// examined. The zero-byte row passes its length of 30 (28 header characters, the zero and the
// newline), since the text would otherwise end after "use Filter". "\x7f" is kept apart from "ELF"
// because E would be read as another hex digit. Paths must differ, as two tests put all rows into
// one tree.
const SelectionCase kSelection[] = {
    {"module", "lib/Mod.pm", "package Mod;\n1;\n", true},
    {"script", "bin/run.pl", "#!/usr/bin/perl\nprint 1;\n", true},
    {"compiled module", "lib/module.pmc", "package module;\n1;\n", true},
    {"editor backup", "bin/script.pl~", "print 2;\n", true},
    {"suffix beyond four characters", "lib/Mod.pm.bak", "package Mod;\n1;\n", false},
    {"shorter than the header", "lib/Short.pm", "1;\n", true},
    {"empty module", "lib/Empty.pm", "", true},
    {"encrypted module", "lib/Enc.pm", kHeader + "\n\x8f\x01binary", false},
    {"header alone", "lib/Bare.pm", kHeader, false},
    {"encrypted module below .so", "lib/.sources/Enc.pm", kHeader + "\nxyz", false},
    {"encrypted module named .so", "lib/x.so.pm", kHeader + "\nxyz", false},
    {"blank before the header", "lib/Blank.pm", " " + kHeader + "\n", true},
    {"comment before the header", "lib/Comment.pm", "# encrypted\n" + kHeader + "\n", true},
    {"header without semicolon", "lib/Semi.pm", "use Filter::Crypto::Decrypt\n1;\n", true},
    {"zero byte inside the header", "lib/Nul.pm", std::string("use Filter\0::Crypto::Decrypt;\n", 30), true},
    {"shared object", "lib64/libx.so", "\x7f" "ELF", true},
    {"versioned shared object", "lib64/libx.so.1", "\x7f" "ELF", true},
    {"any file below .sources", "lib/.sources/notes.txt", "notes\n", true},
    {"encrypted header does not spare a non-Perl .so", "lib64/libenc.so", kHeader + "\n", true},
    {"plain notes", "doc/notes.txt", "notes\n", false},
    {"data file", "lib/data.bin", "\x01\x02", false},
};

} // namespace

// Gives each row a tree of its own, so the outcome can be put down to that one file. The first run
// shows whether the file is examined, the second that its own record is what lets it pass.
TEST(RemovePlaintextPerl, SelectsPerlFilesAndSharedObjects)
{
    for (const SelectionCase &c : kSelection) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string root = dir / "tree";
        const std::string file = root + "/" + c.rel;
        // Creates the directories up to the last slash, so a row may name a file at any depth.
        makeDirs(file.substr(0, file.rfind('/')));
        writeFile(file, c.content);

        // With nothing listed, an examined file must end the sweep with 1 and a file passed over
        // must leave it at 0, so the exit status alone tells the selection.
        writeSigFile(dir / "qev.sig", {});
        ChildResult unsignedRun = sweep(dir / "qev.sig", root);
        EXPECT_EQ(unsignedRun.err, "");
        if (c.examined) {
            EXPECT_EQ(unsignedRun.exitStatus, 1);
            EXPECT_EQ(unsignedRun.out, notFoundMessage(file));
        } else {
            EXPECT_EQ(unsignedRun.exitStatus, 0);
            EXPECT_EQ(unsignedRun.out, "");
            // A file that is not examined passed without a record already, so a signed run would
            // add nothing.
            continue;
        }

        writeSigFile(dir / "qev.sig", {file});
        ChildResult signedRun = sweep(dir / "qev.sig", root);
        EXPECT_EQ(signedRun.exitStatus, 0);
        EXPECT_EQ(signedRun.out, "");
        EXPECT_EQ(signedRun.err, "");
    }
}

// Puts all rows into one tree and lists just the examined ones, so a passed-over file does not
// disturb its neighbours. Mod.pm.bak and doc/notes.txt have the same content as a listed file and
// would match its record; their selection is settled by the test with one tree per row.
TEST(RemovePlaintextPerl, SilentWhenEveryExaminedFileIsListed)
{
    TempDir dir;
    const std::string root = dir / "tree";
    std::vector<std::string> examined;
    for (const SelectionCase &c : kSelection) {
        const std::string file = root + "/" + c.rel;
        makeDirs(file.substr(0, file.rfind('/')));
        writeFile(file, c.content);
        if (c.examined)
            examined.push_back(file);
    }
    writeSigFile(dir / "qev.sig", examined);

    ChildResult r = sweep(dir / "qev.sig", root);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

// Runs three sweeps over the same tree with a growing table: two files unlisted, then one, then
// none. Each refusal has to name exactly one file.
TEST(RemovePlaintextPerl, StopsAtTheFirstUnlistedFile)
{
    TempDir dir;
    const std::string root = dir / "tree";
    const std::string a = root + "/A.pm";
    const std::string b = root + "/sub/B.pm";
    const std::string listed = root + "/sub/C.pm";
    makeDirs(root + "/sub");
    // A and B differ in content on purpose. With equal content the record of one would cover the
    // other, and the second sweep would pass.
    writeFile(a, "package A;\n1;\n");
    writeFile(b, "package B;\n1;\n");
    writeFile(listed, "package C;\n1;\n");

    // Which of the two the walk meets first is the directory's business;
    // only the first one may be reported.
    writeSigFile(dir / "qev.sig", {listed});
    ChildResult first = sweep(dir / "qev.sig", root);
    EXPECT_EQ(first.exitStatus, 1);
    EXPECT_EQ(countOf(first.out, "signature not found"), 1u) << first.out;
    // Neither path is contained in the other, so finding a in the output is enough to tell which
    // file was reported.
    const bool aFirst = first.out.find(a) != std::string::npos;
    const std::string met = aFirst ? a : b;
    const std::string other = aFirst ? b : a;
    EXPECT_EQ(first.out, notFoundMessage(met));

    // The other one was unlisted all along: listing the first exposes it.
    writeSigFile(dir / "qev.sig", {listed, met});
    ChildResult second = sweep(dir / "qev.sig", root);
    EXPECT_EQ(second.exitStatus, 1);
    EXPECT_EQ(second.out, notFoundMessage(other));

    writeSigFile(dir / "qev.sig", {listed, met, other});
    ChildResult third = sweep(dir / "qev.sig", root);
    EXPECT_EQ(third.exitStatus, 0);
    EXPECT_EQ(third.out, "");
}

// The target lies outside the tree and is reached through the link alone. The message names the
// link, while the hash in it is that of the target's content.
TEST(RemovePlaintextPerl, SelectedLinksAreVerifiedThroughTheirTargets)
{
    // require follows a link, so the sweep verifies what it points to; a
    // link to a directory is not entered, as before.
    TempDir dir;
    const std::string root = dir / "tree";
    makeDirs(root + "/lib");
    makeDirs(dir / "outside/lib");
    writeFile(dir / "outside/Real.pm", "package Real;\n1;\n");
    writeFile(dir / "outside/lib/Hidden.pm", "package Hidden;\n1;\n");
    writeFile(dir / "outside/notes", "not selected\n");
    // The link's name would be selected for its ".so", and the unsigned Hidden.pm behind it would
    // end the sweep if the directory were entered. The passing run below therefore shows that
    // neither happens.
    ASSERT_EQ(symlink((dir / "outside/lib").c_str(), (root + "/lib/linked.so").c_str()), 0);
    // A link is selected by its own name as any file is: notes.txt is passed over although its
    // target has no record.
    ASSERT_EQ(symlink((dir / "outside/notes").c_str(), (root + "/lib/notes.txt").c_str()), 0);
    const std::string link = root + "/lib/Link.pm";
    ASSERT_EQ(symlink((dir / "outside/Real.pm").c_str(), link.c_str()), 0);

    writeSigFile(dir / "qev.sig", {});
    ChildResult unsignedTarget = sweep(dir / "qev.sig", root);
    EXPECT_EQ(unsignedTarget.exitStatus, 1);
    EXPECT_EQ(unsignedTarget.out, notFoundMessage(link));

    // The record is made from the target's own path. It satisfies the link because both lead to
    // the same bytes.
    writeSigFile(dir / "qev.sig", {dir / "outside/Real.pm"});
    ChildResult signedTarget = sweep(dir / "qev.sig", root);
    EXPECT_EQ(signedTarget.exitStatus, 0) << signedTarget.out;
    EXPECT_EQ(signedTarget.out, "");
    EXPECT_EQ(signedTarget.err, "");

    // Added after the passing run, with the table unchanged, so the dangling link is the sole
    // cause of failure. It is reported as a file that cannot be opened and not as a missing
    // signature.
    const std::string dangling = root + "/lib/Dangling.pm";
    ASSERT_EQ(symlink((dir / "missing.pm").c_str(), dangling.c_str()), 0);
    ChildResult gone = sweep(dir / "qev.sig", root);
    EXPECT_EQ(gone.exitStatus, 1);
    EXPECT_EQ(gone.out, "QEV Error: wrapper - unable to open file " + dangling + ". Exiting.\n");
}

// Covers pipes and devices under Perl and shared-object names, reached directly or through a link.
// All of them get the message for a file that cannot be opened.
TEST(RemovePlaintextPerl, SpecialFilesEndTheSweepWithoutBlocking)
{
    // A FIFO would block the open or the read for ever, a device would be
    // read without end; neither is opened. notes.txt is not selected.
    TempDir dir;
    const std::string root = dir / "tree";
    makeDirs(root);
    // Stays in the tree through all rounds. If the sweep opened files before looking at their
    // names, it would hang on this one.
    ASSERT_EQ(mkfifo((root + "/notes.txt").c_str(), 0644), 0);
    writeSigFile(dir / "qev.sig", {});
    struct Row {
        const char *name;
        bool fifo; // else a link to /dev/zero
    } rows[] = {{"x.pm", true}, {"lib.so.1", true}, {"zero.pm", false}, {"libzero.so", false}};
    for (const Row &row : rows) {
        const std::string path = root + "/" + row.name;
        if (row.fifo)
            ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
        else
            ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
        ChildResult r = sweep(dir / "qev.sig", root);
        EXPECT_EQ(r.exitStatus, 1) << row.name;
        EXPECT_EQ(r.out, "QEV Error: wrapper - unable to open file " + path + ". Exiting.\n") << row.name;
        // Removed at the end of the round, so the next row is again the one selected entry in the
        // tree.
        ASSERT_EQ(unlink(path.c_str()), 0);
    }
    // Creating a device node needs root. Other users still cover devices through the links to
    // /dev/zero above.
    if (getuid() == 0) {
        const std::string device = root + "/null.pm";
        ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0644, makedev(1, 3)), 0);
        ChildResult r = sweep(dir / "qev.sig", root);
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.out, "QEV Error: wrapper - unable to open file " + device + ". Exiting.\n");
    }
}

// A walk that cannot start is reported on standard error with the system's error text, while the
// refusal of a single file goes to standard output.
TEST(RemovePlaintextPerl, MissingRootIsAWalkFailure)
{
    TempDir dir;
    writeSigFile(dir / "qev.sig", {});
    ChildResult r = sweep(dir / "qev.sig", dir / "absent");
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "QEV Error: wrapper - nftw failed: No such file or directory\n");
}

// A Perl name and a shared object fail with different messages, one for a file that cannot be
// opened and one from the signature step, so each has its own row. The empty table does not
// matter, because neither file gets as far as a lookup.
TEST(RemovePlaintextPerl, UnreadableFilesEndTheSweep)
{
    if (!canDropPrivileges())
        GTEST_SKIP() << "needs root to sweep as an unprivileged user (root reads every file)";
    struct Row {
        const char *rel;
        const char *expectedFormat; // %s is the path
    };
    const Row rows[] = {
        {"lib/Secret.pm", "QEV Error: wrapper - unable to open file %s. Exiting.\n"},
        {"lib64/libsecret.so",
         "QEV Error: wrapper-getfsig - error opening file %s Error:Permission denied ! Please reinstall QEV. "
         "Exiting.\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.rel);
        TempDir dir;
        const std::string root = dir / "tree";
        const std::string file = root + "/" + row.rel;
        makeDirs(file.substr(0, file.rfind('/')));
        // Mode 0000 keeps the file from the unprivileged child, while the test process, which is
        // root here, can still create and remove it.
        writeFile(file, "package Secret;\n1;\n", 0000);
        writeSigFile(dir / "qev.sig", {});

        ChildResult r = sweep(dir / "qev.sig", root, true);
        std::string expected = row.expectedFormat;
        // Puts the path in place of the two characters "%s". Each format must hold that marker
        // once, since replace throws when find has nothing to give.
        expected.replace(expected.find("%s"), 2, file);
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.err, "");
    }
}

// The locked directory bears ".so" in its name and holds an unlisted module, so the sweep would
// fail if it examined the directory or got inside. Open.pm is listed, which leaves the directory
// as the one possible cause of a failure.
TEST(RemovePlaintextPerl, PassesOverUnreadableDirectories)
{
    if (!canDropPrivileges())
        GTEST_SKIP() << "needs root to sweep as an unprivileged user (root reads every directory)";
    TempDir dir;
    const std::string root = dir / "tree";
    makeDirs(root + "/locked.so");
    writeFile(root + "/locked.so/Hidden.pm", "package Hidden;\n1;\n");
    writeFile(root + "/Open.pm", "package Open;\n1;\n");
    writeSigFile(dir / "qev.sig", {root + "/Open.pm"});
    ASSERT_EQ(chmod((root + "/locked.so").c_str(), 0000), 0);

    ChildResult r = sweep(dir / "qev.sig", root, true);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

// Compares removePlaintextPerl with a plain nftw walk that calls removePhoneyFiles in sequence.
// The walk supplies the expected output in each round, so no directory order is written down here.
TEST(RemovePlaintextPerl, ReportsTheFirstFailureInWalkOrderEveryTime)
{
    // Several bad files of every kind among many good ones, in several
    // directories: whichever worker meets which file first, the one
    // reported is the one the walk meets first, with the sequential
    // callback's message. Each round then removes it, so each bad file is
    // the first once.
    TempDir dir;
    const std::string root = dir / "tree";
    // Three contents, small to larger than one read, so three records.
    const std::string contents[] = {"1;\n", "# " + std::string(3000, 'x') + "\n1;\n",
                                    "# " + std::string(100000, 'y') + "\n1;\n"};
    // 360 files share three contents, chosen by i % 3. The files with i below 3 carry each content
    // once per directory, so their 18 records cover the whole tree.
    std::vector<std::string> good;
    for (int d = 0; d < 6; ++d) {
        makeDirs(root + "/d" + std::to_string(d) + "/sub");
        for (int i = 0; i < 60; ++i) {
            const std::string file = root + "/d" + std::to_string(d) + (i % 2 ? "/sub" : "") + "/M" + std::to_string(i) + ".pm";
            writeFile(file, contents[i % 3]);
            if (i < 3)
                good.push_back(file);
        }
    }
    // One bad entry for each of the six directories: two unlisted modules, an unlisted shared
    // object, a pipe, a dangling link and a link to a device. The two modules differ in content,
    // so each has its own hash in the message.
    std::vector<std::string> bad = {root + "/d0/Unlisted.pm", root + "/d3/sub/Unlisted.pm",
                                    root + "/d5/libunlisted.so", root + "/d1/Fifo.pm", root + "/d4/sub/Gone.pm",
                                    root + "/d2/sub/Zero.pm"};
    writeFile(bad[0], "package Unlisted;\n1;\n");
    writeFile(bad[1], "package Unlisted;\n2;\n");
    writeFile(bad[2], "\x7f" "ELF");
    ASSERT_EQ(mkfifo(bad[3].c_str(), 0644), 0);
    ASSERT_EQ(symlink((dir / "missing.pm").c_str(), bad[4].c_str()), 0);
    ASSERT_EQ(symlink("/dev/zero", bad[5].c_str()), 0);
    writeSigFile(dir / "qev.sig", good);

    for (size_t round = 0; !bad.empty(); ++round) {
        // The reference is taken anew in each round, because removing an entry may change the
        // order in which a directory is read. FTW_PHYS reports links without following them.
        ChildResult sequential = runInChild([&] {
            initsigtablenix("wrapper", (dir / "qev.sig").c_str());
            exit(nftw(root.c_str(), removePhoneyFiles, 30, FTW_PHYS | FTW_DEPTH) == 0 ? 0 : 99);
        });
        ASSERT_EQ(sequential.exitStatus, 1) << sequential.out;
        // Finds the reported entry by its path and the character after it: a blank in the
        // signature message, a full stop in the message about opening.
        auto first = std::find_if(bad.begin(), bad.end(), [&](const std::string &b) {
            return sequential.out.find(b + " ") != std::string::npos || sequential.out.find(b + ".") != std::string::npos;
        });
        ASSERT_NE(first, bad.end()) << sequential.out;
        // How the work falls to the workers differs from run to run, so one agreeing run would
        // prove little. Twenty give a wrong order a chance to show.
        for (int run = 0; run < 20; ++run) {
            ChildResult parallel = sweep(dir / "qev.sig", root);
            ASSERT_EQ(parallel.exitStatus, 1) << "round " << round << ", run " << run;
            ASSERT_EQ(parallel.out, sequential.out) << "round " << round << ", run " << run;
            ASSERT_EQ(parallel.err, sequential.err);
        }
        // The file goes first and the list entry second, as erase invalidates the iterator that
        // still holds the path.
        ASSERT_EQ(unlink(first->c_str()), 0);
        bad.erase(first);
    }
    // With the bad entries gone, the remaining files must pass. This shows that the earlier
    // failures came from those entries and not from the good files.
    ChildResult clean = sweep(dir / "qev.sig", root);
    EXPECT_EQ(clean.exitStatus, 0) << clean.out;
    EXPECT_EQ(clean.out, "");
}

namespace {
// Shared through a global because an nftw callback receives no argument of the caller's. It has to
// be cleared before each walk, or entries of an earlier round would come first.
std::vector<std::string> walkOrder;

// Records files, links and directories alike in the order met. A return value other than 0 would
// stop the walk early.
int recordEntry(const char *path, const struct stat *, int, struct FTW *)
{
    walkOrder.push_back(path);
    return 0;
}
} // namespace

// Takes the expected order from a plain walk in the test process, then has the start-up sweep
// report the first bad entry of that order ten times over. It ends when both kinds have been
// removed one by one.
TEST(SweepStartupModules, ReportsTheFirstFailureInWalkOrderWhateverFindsIt)
{
    // The walk refuses a link out of the root the moment it meets it, while
    // a worker may still be hashing a large unlisted module the walk met
    // before: the one reported is the one met first, whichever kind it is
    // and whichever finishes first. Each round removes it, so both kinds,
    // in several directories, are the first in turn.
    TempDir dir;
    const std::string root = dir / "tree";
    makeDirs(dir / "outside");
    std::vector<std::string> good;
    std::vector<std::string> bad;
    // A little over 512 KiB, to make hashing take longer than refusing a link. The directory's
    // number is appended below, so each of the three modules has its own hash.
    const std::string big = "# " + std::string(512 << 10, 'z') + "\n1;\n";
    for (int d = 0; d < 3; ++d) {
        const std::string sub = root + "/d" + std::to_string(d);
        makeDirs(sub);
        for (int i = 0; i < 20; ++i) {
            const std::string file = sub + "/M" + std::to_string(i) + ".pm";
            writeFile(file, "1;\n"); // one content: one record signs them all
            if (good.empty())
                good.push_back(file);
        }
        bad.push_back(sub + "/Big.pm");
        writeFile(bad.back(), big + std::to_string(d));
        bad.push_back(sub + "/out");
        ASSERT_EQ(symlink((dir / "outside").c_str(), bad.back().c_str()), 0);
    }
    writeSigFile(dir / "qev.sig", good);

    bool linkAfterModule = false; // a round where the slow one must win
    for (size_t round = 0; !bad.empty(); ++round) {
        walkOrder.clear();
        ASSERT_EQ(nftw(root.c_str(), recordEntry, 30, FTW_PHYS | FTW_DEPTH), 0);
        // Gives the earliest entry of the walk that is found in bad, whatever the order within
        // bad.
        auto first = std::find_first_of(walkOrder.begin(), walkOrder.end(), bad.begin(), bad.end());
        ASSERT_NE(first, walkOrder.end());
        // The size test comes first because size() - 4 would wrap round for a shorter path.
        const bool isLink = first->size() > 4 && first->compare(first->size() - 4, 4, "/out") == 0;
        // Looks for a refused link that the walk meets after the module. The comparison of the
        // last four characters is reached just for members of bad, which are all longer than that.
        if (!isLink)
            for (auto later = first; later != walkOrder.end(); ++later)
                linkAfterModule |= std::find(bad.begin(), bad.end(), *later) != bad.end() &&
                                   later->compare(later->size() - 4, 4, "/out") == 0;
        // Built before the entry is removed, because notFoundMessage reads the file to hash it.
        const std::string expected =
            isLink ? "QEV Error: wrapper - unable to open file " + *first + ". Exiting.\n" : notFoundMessage(*first);
        for (int run = 0; run < 10; ++run) {
            ChildResult r = runInChild([&] {
                initsigtablenix("wrapper", (dir / "qev.sig").c_str());
                exit(sweepStartupModules(root.c_str()) == 0 ? 0 : 99);
            });
            ASSERT_EQ(r.exitStatus, 1) << "round " << round << ", run " << run;
            ASSERT_EQ(r.out, expected) << "round " << round << ", run " << run;
            ASSERT_EQ(r.err, "");
        }
        // For a link this removes the link and leaves its target. The iterator points into
        // walkOrder, so it stays valid when the entry is erased from bad.
        ASSERT_EQ(unlink(first->c_str()), 0);
        bad.erase(std::find(bad.begin(), bad.end(), *first));
    }
    // Without such a round the test would pass and say nothing about a fast refusal overtaking a
    // slow one, so that case is a failure.
    EXPECT_TRUE(linkAfterModule) << "no round had a refused link behind a slow module";
}

// Runs both sweeps over the same tree for each row: the plain one must pass it, the start-up one
// must refuse it by the entry's path. The inner link "inside" is there in all rows and must not be
// what is reported.
TEST(SweepStartupModules, RefusesWhatPerlCouldReadUnswept)
{
    // The start-up sweep guards what Perl reads next: a linked directory
    // that leads out of the root, a directory it cannot read and an entry
    // it cannot stat are each refused by name, where the plain sweep passes
    // them over. A link to a directory inside the root passes.
    struct Row {
        const char *what;
        const char *rel;   // the entry refused, below the root
        mode_t parentMode; // of its parent directory, 0 to leave it
        bool asUser;       // needs an unprivileged sweep
    };
    // Mode 0444 on a directory lets its names be read but not its entries be examined, so the walk
    // learns of Mod.pm and cannot stat it. Root is not held back by such modes, hence the
    // unprivileged run for the last two rows.
    const Row rows[] = {
        {"link to a directory outside", "lib/out", 0, false},
        {"link to the directory above", "lib/up", 0, false},
        {"unreadable directory", "locked", 0, true},
        {"entry that cannot be examined", "unsearchable/Mod.pm", 0444, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        if (row.asUser && !canDropPrivileges()) {
            std::cout << "skipped without root: " << row.what << "\n";
            continue;
        }
        TempDir dir;
        const std::string root = dir / "tree";
        makeDirs(root + "/lib/real");
        makeDirs(dir / "outside");
        writeFile(root + "/lib/real/Mod.pm", "package Mod;\n1;\n");
        ASSERT_EQ(symlink("real", (root + "/lib/inside").c_str()), 0);
        const std::string entry = root + "/" + row.rel;
        const std::string rel = row.rel;
        const std::string parent = entry.substr(0, entry.rfind('/'));
        if (rel == "lib/out") {
            ASSERT_EQ(symlink((dir / "outside").c_str(), entry.c_str()), 0);
        } else if (rel == "lib/up") {
            // Seen from lib, "../.." is the directory that holds the root, so the target lies
            // outside although the link is relative.
            ASSERT_EQ(symlink("../..", entry.c_str()), 0);
        } else if (rel == "locked") {
            makeDirs(entry);
        } else {
            makeDirs(parent);
            writeFile(entry, "package Mod;\n1;\n");
        }
        // Files the sweep could hash are listed, so a refusal cannot come from a missing
        // signature.
        std::vector<std::string> listed = {root + "/lib/real/Mod.pm"};
        if (row.parentMode != 0)
            listed.push_back(entry);
        writeSigFile(dir / "qev.sig", listed);
        // Permissions are taken away after the tree and the table are complete, and given back at
        // the end so that the temporary directory can be removed.
        if (rel == "locked") {
            ASSERT_EQ(chmod(entry.c_str(), 0000), 0);
        }
        if (row.parentMode != 0) {
            ASSERT_EQ(chmod(parent.c_str(), row.parentMode), 0);
        }

        for (bool strict : {false, true}) {
            ChildResult r = runInChild([&] {
                if (row.asUser)
                    dropPrivileges();
                initsigtablenix("wrapper", (dir / "qev.sig").c_str());
                int result = strict ? sweepStartupModules(root.c_str()) : removePlaintextPerl(root.c_str());
                exit(result == 0 ? 0 : 99);
            });
            if (strict) {
                EXPECT_EQ(r.exitStatus, 1);
                EXPECT_EQ(r.out, "QEV Error: wrapper - unable to open file " + entry + ". Exiting.\n");
            } else {
                EXPECT_EQ(r.exitStatus, 0) << r.out;
                EXPECT_EQ(r.out, "");
            }
            EXPECT_EQ(r.err, "");
        }
        // Removable again.
        if (row.parentMode != 0) {
            ASSERT_EQ(chmod(parent.c_str(), 0755), 0);
        }
        if (rel == "locked") {
            ASSERT_EQ(chmod(entry.c_str(), 0755), 0);
        }
    }
}

// First a passing run with links inside the root, then the same tree with one unlisted file added.
TEST(SweepStartupModules, OtherwiseSweepsAsThePlainSweep)
{
    // Links inside the root pass; the first unlisted file ends it as
    // removePlaintextPerl's does.
    TempDir dir;
    const std::string root = dir / "tree";
    makeDirs(root + "/lib/real");
    writeFile(root + "/lib/real/Mod.pm", "package Mod;\n1;\n");
    ASSERT_EQ(symlink("real", (root + "/lib/inside").c_str()), 0);
    // Leads back to the root itself, which counts as inside. Following it would lead round in a
    // circle, so it also shows that links to directories are not entered.
    ASSERT_EQ(symlink(root.c_str(), (root + "/lib/self").c_str()), 0);
    writeSigFile(dir / "qev.sig", {root + "/lib/real/Mod.pm"});
    ChildResult passed = runInChild([&] {
        initsigtablenix("wrapper", (dir / "qev.sig").c_str());
        exit(sweepStartupModules(root.c_str()) == 0 ? 0 : 99);
    });
    EXPECT_EQ(passed.exitStatus, 0) << passed.out;
    EXPECT_EQ(passed.out, "");

    // Differs in content from Mod.pm, whose record would otherwise cover it as well.
    writeFile(root + "/lib/real/Added.pm", "package Added;\n1;\n");
    ChildResult refused = runInChild([&] {
        initsigtablenix("wrapper", (dir / "qev.sig").c_str());
        exit(sweepStartupModules(root.c_str()) == 0 ? 0 : 99);
    });
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_EQ(refused.out, notFoundMessage(root + "/lib/real/Added.pm"));
}

// Checks that a refusal also reaches the status file, besides standard output, when reporting is
// on.
TEST(RemovePlaintextPerl, NotFoundWritesTheStatusLine)
{
    TempDir dir;
    const std::string root = dir / "tree";
    makeDirs(root);
    writeFile(root + "/Mod.pm", "package Mod;\n1;\n");
    writeSigFile(dir / "qev.sig", {});
    // Has to exist beforehand, because mode "r+" opens a file without creating it.
    writeFile(dir / "status.txt", "");

    ChildResult r = runInChild([&] {
        statusFile = fopen((dir / "status.txt").c_str(), "r+");
        if (statusFile == nullptr)
            exit(98);
        // Both globals are needed, the open stream and the switch that turns reporting on. They
        // are set in the child, so the test process keeps its own values.
        updatestatus = 1;
        initsigtablenix("wrapper", (dir / "qev.sig").c_str());
        exit(removePlaintextPerl(root.c_str()) == 0 ? 0 : 99);
    });
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, notFoundMessage(root + "/Mod.pm"));
    EXPECT_EQ(readFile(dir / "status.txt"), "wrapper:Error initstable: versig:sig not found in table.\n");
}

// Calls the callback directly with an unlisted regular file, which would end the child if it were
// examined. The type alone must make it return 0, as any other value would stop an nftw walk.
TEST(RemovePhoneyFiles, DirectoriesAndUnstattableEntriesAreNotExamined)
{
    TempDir dir;
    const std::string file = dir / "Unlisted.pm";
    writeFile(file, "package Unlisted;\n1;\n");
    writeSigFile(dir / "qev.sig", {});

    ChildResult r = runInChild([&] {
        initsigtablenix("wrapper", (dir / "qev.sig").c_str());
        struct stat st = {};
        struct FTW walk = {};
        for (int type : {FTW_D, FTW_DNR, FTW_DP, FTW_NS})
            if (removePhoneyFiles(file.c_str(), &st, type, &walk) != 0)
                exit(2);
        exit(0);
    });
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

// Writes the switch file in several forms and reads each twice, once with a directory that does
// not hold it and once with one that does. Equal results show that the argument does not decide
// where it is looked for.
TEST(CheckIfFipsMode, ReadsTheSwitchFile)
{
    struct Row {
        const char *name;
        bool present;
        std::string content;
        int expected;
    };
    // In "00001" the 1 is the fifth byte and goes unread. The last row gives its length of 3 to
    // keep the bytes after the zero, and splits the literal so that the 1 is not taken into the
    // octal escape.
    const Row rows[] = {
        {"missing", false, "", 0},
        {"off", true, "0\n", 0},
        {"on", true, "1\n", 1},
        {"empty", true, "", 0},
        {"a 1 anywhere", true, "10", 1},
        {"only four bytes read", true, "00001\n", 0},
        {"zero byte ends the text", true, std::string("\0" "1\n", 3), 0},
    };
    // The hook is a global that later tests share, and each round points it into a string that
    // dies with the round. It must be put back before the test ends.
    const char *saved = qevFipsSwitchPath;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::string path = dir / "fips_enabled";
        if (row.present)
            writeFile(path, row.content);
        qevFipsSwitchPath = path.c_str();
        EXPECT_EQ(checkIfFipsMode("/nowhere"), row.expected);
        EXPECT_EQ(checkIfFipsMode(dir.path().c_str()), row.expected);
    }
    qevFipsSwitchPath = saved;
}

// No table is loaded, as the first read fails before any signature is looked up. FTW_SL is the
// type nftw gives a link when it does not follow it.
TEST(RemovePhoneyFiles, UnreadableStartEndsTheSweep)
{
    // /proc/self/mem is a regular file whose first page cannot be read: the
    // one portable way to make an openable Perl file fail its first read.
    TempDir dir;
    const std::string path = dir / "Mem.pm";
    ASSERT_EQ(symlink("/proc/self/mem", path.c_str()), 0);
    ChildResult r = runInChild([&] {
        struct stat st = {};
        struct FTW walk = {};
        exit(removePhoneyFiles(path.c_str(), &st, FTW_SL, &walk) == 0 ? 0 : 99);
    });
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "QEV Error: wrapper - error reading file " + path + ". Exiting.\n");
    EXPECT_EQ(r.err, "");
}

// Signs the tree with the real tool and lets the sweep read the result, so both sides must agree
// on the hash and on the record format. It runs just where the build names the tool.
TEST(RemovePlaintextPerl, AcceptsWhatThePackagerSigns)
{
#ifndef QEV_TEST_QEV_SIGN
    GTEST_SKIP() << "the signing tool is not part of this build";
#else
    TempDir dir;
    const std::string root = dir / "tree";
    std::vector<std::string> expected;
    for (const SelectionCase &c : kSelection) {
        const std::string file = root + "/" + c.rel;
        makeDirs(file.substr(0, file.rfind('/')));
        writeFile(file, c.content);
        // Collected for every row, examined or not, since the tool signs the files the sweep
        // passes over too.
        expected.push_back(signatureOf(file));
    }
    ProgramRun sign;
    sign.argv = {QEV_TEST_QEV_SIGN, "-o", dir / "qev.sig", root};
    sign.env = {"PATH=/usr/bin:/bin"};
    ChildResult signing = runProgram(sign);
    ASSERT_EQ(signing.exitStatus, 0) << signing.out << signing.err;

    // The tool signs every file, as the start-up sweep verifies them all:
    // more than this sweep examines, which it accepts all the same.
    std::vector<std::string> records;
    const std::string sig = readFile(dir / "qev.sig");
    // A record takes 65 bytes, 64 digits and the newline. The loop leaves an incomplete tail
    // alone, and the remainder check below reports it.
    for (size_t at = 0; at + 65 <= sig.size(); at += 65)
        records.push_back(sig.substr(at, 64));
    EXPECT_EQ(sig.size() % 65, 0u);
    // Both lists are sorted because the order of the tool's records is left open. Duplicates
    // remain, so the number of records is compared too.
    std::sort(records.begin(), records.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(records, expected);

    ChildResult r = sweep(dir / "qev.sig", root);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
#endif
}
