#include "common/sweep_select.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "child.h"
#include "common/filesig.h"
#include "files.h"

// The sweep's decision for the file at path, nothing kept open; a file to
// verify that cannot be opened is one to verify (its signature then fails).
static int sweepselect(const char *path)
{
    unsigned char buf[QEV_SIG_CHUNK];
    size_t have = 0;
    int fd = -1;
    int result = sweepopen(path, nullptr, 0, buf, sizeof buf, &have, &fd);
    if (fd >= 0)
        (void)close(fd);
    return result == QEV_SWEEP_SIGN_OPEN_FAILED ? QEV_SWEEP_VERIFY : result;
}

// The extension must begin within the last four characters, with one more character allowed on
// either side: ".pl~" and "a.pm" match, while "a.plxx" ends in "plxx" and does not. A bare ".pm"
// is too short, and case counts.
TEST(IsPerlFile, LooksAtTheLastFourCharacters)
{
    struct {
        const char *path;
        int perl;
    } cases[] = {
        {"a.pm", 1},        {"a.pl", 1},           {"/x/Module.pmc", 1}, {"script.pl~", 1},
        {"x.pm", 1},        {".pm", 0},            {"pm", 0},            {"", 0},
        {"a.pod", 0},       {"a.pm.bak", 0},       {"a.plxx", 0},        {"/lib.pm/file", 0},
        {"A.PM", 0},        {"/opt/app/b.plx", 1}, {"Makefile.PL", 0},   {"t.so", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isperlfile(c.path), c.perl) << c.path;
}

// ".so" counts anywhere in the path, directories included, so ".sources" is enough; a Perl
// extension counts only at the end.
TEST(SweepNamed, PerlFilesAndAnythingWithSoInItsPath)
{
    struct {
        const char *path;
        int named;
    } cases[] = {
        {"/a/Mod.pm", 1},       {"/a/script.pl~", 1}, {"/lib64/libx.so", 1}, {"/lib64/libx.so.1", 1},
        {"/a/.sources/x", 1},   {"/a/notes.txt", 0},  {"/a/Mod.pm.bak", 0},  {"/a/SO", 0},
        {"/a/Makefile.PL", 0},  {"", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sweepnamed(c.path), c.named) << c.path;
}

TEST(SweepSelect, PerlFilesSharedObjectsAndEncryptedModules)
{
    TempDir dir;
    const std::string header = QEV_ENCRYPTED_HEADER;
    makeDirs(dir / "lib.so");
    makeDirs(dir / ".sources");
    // The header must be complete and start at byte 0; a leading comment, a single space or a
    // cut-off header leaves the file to be verified. Nul.pm states its length, 29 (10 characters,
    // the null, 18 more), because the string would otherwise stop at the null. The last two rows
    // rely on a temporary path without ".so".
    struct {
        const char *rel;
        std::string content;
        int expected;
    } cases[] = {
        {"Mod.pm", "package Mod;\n1;\n", QEV_SWEEP_VERIFY},
        {"Enc.pm", header + "\n\x8f\x01garbage", QEV_SWEEP_SKIP},
        {"Exact.pm", header, QEV_SWEEP_SKIP},
        {"lib.so/Enc.pm", header + "\n", QEV_SWEEP_SKIP}, // ".so" in the path does not matter
        {"Comment.pm", "# first\n" + header + "\n", QEV_SWEEP_VERIFY},
        {"Blank.pm", " " + header + "\n", QEV_SWEEP_VERIFY},
        {"Prefix.pm", header.substr(0, 20), QEV_SWEEP_VERIFY},
        {"Nul.pm", std::string("use Filter\0::Crypto::Decrypt;", 29), QEV_SWEEP_VERIFY},
        {"Short.pl", "1;\n", QEV_SWEEP_VERIFY},
        {"Empty.pm", "", QEV_SWEEP_VERIFY},
        {"script.pl~", "#!/usr/bin/perl\n", QEV_SWEEP_VERIFY},
        {"Mod.pmc", "compiled", QEV_SWEEP_VERIFY},
        {"libx.so.1", "\x7f" "ELF", QEV_SWEEP_VERIFY},
        {".sources/data.txt", "x", QEV_SWEEP_VERIFY},
        {"lib.so/README", "x", QEV_SWEEP_VERIFY},
        {"notes.txt", "x", QEV_SWEEP_SKIP},
        {"Makefile.PL", "x", QEV_SWEEP_SKIP},
    };
    for (const auto &c : cases) {
        writeFile(dir / c.rel, c.content);
        EXPECT_EQ(sweepselect((dir / c.rel).c_str()), c.expected) << c.rel;
    }
}

TEST(SweepSelect, PerlFileThatCannotBeOpenedOrRead)
{
    TempDir dir;
    EXPECT_EQ(sweepselect((dir / "Gone.pm").c_str()), QEV_SWEEP_OPEN_FAILED);
    makeDirs(dir / "Dir.pm"); // no regular file: refused as unopenable
    EXPECT_EQ(sweepselect((dir / "Dir.pm").c_str()), QEV_SWEEP_OPEN_FAILED);
    // Only Perl files are opened; a shared object is selected unread.
    EXPECT_EQ(sweepselect((dir / "gone.so").c_str()), QEV_SWEEP_VERIFY);
}

// Root can read files of mode 0000, so the open fails only for another user. Privileges are
// dropped in the child, which leaves the parent's intact.
TEST(SweepSelect, UnreadablePerlFileAsAnotherUser)
{
    if (!canDropPrivileges())
        GTEST_SKIP() << "needs root to test as an unprivileged user";
    TempDir dir;
    writeFile(dir / "Locked.pm", "package Locked;\n", 0000);
    writeFile(dir / "locked.so", "x", 0000);
    std::string locked = dir / "Locked.pm", lockedSo = dir / "locked.so";
    ChildResult r = runInChild([&] {
        dropPrivileges();
        _exit(sweepselect(locked.c_str()) == QEV_SWEEP_OPEN_FAILED &&
                      sweepselect(lockedSo.c_str()) == QEV_SWEEP_VERIFY
                  ? 0
                  : 9);
    });
    EXPECT_EQ(r.exitStatus, 0) << r.err;
}
