#include "launcher/install_tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "files.h"

namespace {

// A staged lib64 tree as a sound archive gives it, then one change; why is
// the offence reported, alternatives split by "|".
struct TreeRow {
    const char *what;
    std::function<void(const std::string &stage)> spoil; // null: left sound
    bool needsRoot;                                      // device nodes, foreign owners
    const char *why;                                     // "" when sound
};

const TreeRow kTreeRows[] = {
    {"sound tree", nullptr, false, ""},
    {"symbolic link",
     [](const std::string &s) { ASSERT_EQ(symlink("/etc/passwd", (s + "/lib64/sub/l.so").c_str()), 0); }, false,
     "lib64/sub/l.so is a symbolic link"},
    {"FIFO", [](const std::string &s) { ASSERT_EQ(mkfifo((s + "/lib64/f").c_str(), 0644), 0); }, false,
     "lib64/f is neither a regular file nor a directory"},
    {"character device",
     [](const std::string &s) { ASSERT_EQ(mknod((s + "/lib64/mem").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0); },
     true, "lib64/mem is neither a regular file nor a directory"},
    {"setuid program", [](const std::string &s) { ASSERT_EQ(chmod((s + "/lib64/cqev64").c_str(), 04755), 0); }, false,
     "lib64/cqev64 is setuid or setgid"},
    {"setgid directory", [](const std::string &s) { ASSERT_EQ(chmod((s + "/lib64/sub").c_str(), 02755), 0); }, false,
     "lib64/sub is setuid or setgid"},
    {"group-writable file", [](const std::string &s) { ASSERT_EQ(chmod((s + "/lib64/libqev.so").c_str(), 0664), 0); },
     false, "lib64/libqev.so is writable by group or others"},
    {"world-writable top", [](const std::string &s) { ASSERT_EQ(chmod((s + "/lib64").c_str(), 0777), 0); }, false,
     "lib64 is writable by group or others"},
    {"hard link", // either name may come first
     [](const std::string &s) { ASSERT_EQ(link((s + "/lib64/sub/x.pm").c_str(), (s + "/lib64/sub/h").c_str()), 0); },
     false, "lib64/sub/x.pm is a hard link|lib64/sub/h is a hard link"},
    {"foreign owner",
     [](const std::string &s) { ASSERT_EQ(lchown((s + "/lib64/sub/x.pm").c_str(), 65534, 65534), 0); }, true,
     "lib64/sub/x.pm is not owned by root"},
    {"a second folder beside the top", [](const std::string &s) { makeDirs(s + "/bin"); }, false,
     "bin lies outside lib64/"},
    {"top missing", [](const std::string &s) { ASSERT_EQ(system(("rm -rf '" + s + "/lib64'").c_str()), 0); },
     false, "lib64/ is not in the archive"},
    {"top is a file",
     [](const std::string &s) {
         ASSERT_EQ(system(("rm -rf '" + s + "/lib64'").c_str()), 0);
         writeFile(s + "/lib64", "x");
     },
     false, "lib64 is not a directory"},
};

void PrintTo(const TreeRow &r, std::ostream *os)
{
    *os << r.what;
}

class StagedTree : public ::testing::TestWithParam<TreeRow> {};

TEST_P(StagedTree, OnlyPlainFilesAndFoldersOfTheUserWritableByNoOneElse)
{
    const TreeRow &row = GetParam();
    if (row.needsRoot && geteuid() != 0)
        GTEST_SKIP() << "needs root: " << row.what;
    TempDir stage;
    makeDirs(stage / "lib64/sub");
    writeFile(stage / "lib64/cqev64", "x", 0755);
    writeFile(stage / "lib64/libqev.so", "x", 0644);
    writeFile(stage / "lib64/sub/x.pm", "1;\n", 0444);
    if (row.spoil)
        row.spoil(stage.path());
    int fd = open(stage.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    char why[512] = "";
    const bool sound = row.why[0] == '\0';
    EXPECT_EQ(checkstagedtree(fd, "lib64", why, sizeof why), sound ? 1 : 0) << row.what;
    if (!sound) {
        const std::string expected = row.why;
        const size_t bar = expected.find('|');
        if (bar == std::string::npos)
            EXPECT_EQ(std::string(why), expected);
        else
            EXPECT_TRUE(why == expected.substr(0, bar) || why == expected.substr(bar + 1)) << why;
    }
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(Rows, StagedTree, ::testing::ValuesIn(kTreeRows));

} // namespace
