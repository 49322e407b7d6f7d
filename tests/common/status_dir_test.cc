/*
 * Checks how the status directory and the status file are created, in real temporary directories
 * with links, a FIFO and different umasks. makepath must not pass through a symbolic link, and
 * openstatusat may empty only a regular file with a single name. The umask belongs to the whole
 * process, so tests that change it restore it right after the call, before anything is compared.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "common/status.h"
#include "launcher/status_open.h"
#include "files.h"

TEST(MakePathLinks, NoComponentIsFollowed)
{
    TempDir dir;
    makeDirs(dir / "elsewhere");
    ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (dir / "link").c_str()), 0);
    EXPECT_EQ(makepath((dir / "link/below").c_str()), -2); // an intermediate component
    EXPECT_EQ(makepath((dir / "link").c_str()), -3);       // the last component
    EXPECT_FALSE(fileExists(dir / "elsewhere/below"));
    // The target does not exist, so following the link would create "gone" outside the path asked
    // for.
    ASSERT_EQ(symlink((dir / "gone").c_str(), (dir / "dangling").c_str()), 0);
    EXPECT_EQ(makepath((dir / "dangling/x").c_str()), -2);
    EXPECT_FALSE(fileExists(dir / "gone"));
}

TEST(MakePathLinks, CreatedOwnerOnlyEvenWithUmaskZero)
{
    TempDir dir;
    mode_t old = umask(0);
    int made = makepath((dir / "a/b").c_str());
    umask(old);
    EXPECT_EQ(made, 1);
    // The mask 07777 drops the file type and keeps the permission and special bits, so a stray
    // setgid or sticky bit would show as well.
    EXPECT_EQ(07777 & modeOf(dir / "a"), 0700u);
    EXPECT_EQ(07777 & modeOf(dir / "a/b"), 0700u);
}

TEST(OpenStatusAt, OnlyAPlainFileOfOneLinkIsEmptied)
{
    // make prepares the path to open. other is a file that must keep its contents, because
    // emptying it through a link would destroy unrelated data.
    struct Row {
        const char *name;
        std::function<void(const std::string &file, const std::string &other)> make;
        bool opens;
    };
    const Row rows[] = {
        {"a plain file", [](const std::string &f, const std::string &) { writeFile(f, "old line\n"); }, true},
        {"a second link to another file",
         [](const std::string &f, const std::string &o) { ASSERT_EQ(link(o.c_str(), f.c_str()), 0); }, false},
        {"a symbolic link",
         [](const std::string &f, const std::string &o) { ASSERT_EQ(symlink(o.c_str(), f.c_str()), 0); }, false},
        {"a FIFO (never waited on)",
         [](const std::string &f, const std::string &) { ASSERT_EQ(mkfifo(f.c_str(), 0600), 0); }, false},
        {"a directory", [](const std::string &f, const std::string &) { makeDirs(f); }, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::string file = dir / "status.txt", other = dir / "precious";
        writeFile(other, "precious\n");
        row.make(file, other);
        // An ASSERT inside make leaves only the lambda, so its failure has to be picked up here
        // before the row goes on.
        if (::testing::Test::HasFatalFailure())
            return;
        int dirfd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(dirfd, 0);
        // Neither value of create may change the outcome, since something already exists at the
        // path in every row.
        for (int create : {0, 1}) {
            FILE *f = openstatusat(dirfd, "status.txt", create, 1);
            EXPECT_EQ(f != nullptr, row.opens) << "create " << create;
            if (f != nullptr)
                fclose(f);
        }
        close(dirfd);
        EXPECT_EQ(readFile(other), "precious\n");
        if (row.opens) {
            EXPECT_EQ(readFile(file), "");
        }
    }
}

TEST(OpenStatusAt, CreatesOwnerOnlyWhateverTheUmaskAndKeepsAnExistingMode)
{
    TempDir dir;
    int dirfd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dirfd, 0);
    EXPECT_EQ(openstatusat(dirfd, "missing.txt", 0, 1), nullptr);
    EXPECT_FALSE(fileExists(dir / "missing.txt"));
    // With umask 077 even a request for 0666 would end as 0600. Umask 0 takes nothing away and
    // shows the mode really asked for. The file is removed first, because an existing one keeps
    // its mode.
    for (mode_t mask : {0, 077}) {
        mode_t old = umask(mask);
        (void)unlink((dir / "status.txt").c_str());
        FILE *f = openstatusat(dirfd, "status.txt", 1, 1);
        umask(old);
        ASSERT_NE(f, nullptr);
        fclose(f);
        EXPECT_EQ(07777 & modeOf(dir / "status.txt"), 0600u) << "umask " << mask;
    }
    // Opening with create set must not tighten or widen a file that is already there, so 0640
    // stays.
    writeFile(dir / "kept.txt", "x", 0640);
    FILE *f = openstatusat(dirfd, "kept.txt", 1, 1);
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(07777 & modeOf(dir / "kept.txt"), 0640u);
    close(dirfd);
}
