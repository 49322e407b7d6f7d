#include "launcher/handoff_lists.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "child.h"
#include "common/globals.h"

namespace {

using Strings = std::vector<std::string>;

// Takes the list over: its entries and the list are freed.
Strings taken(char **list)
{
    Strings out;
    for (char **p = list; *p != nullptr; ++p) {
        out.push_back(*p);
        free(*p);
    }
    free(list);
    return out;
}

Strings envList(const Strings &env, int gui)
{
    std::vector<char *> vec;
    for (const std::string &e : env)
        vec.push_back(const_cast<char *>(e.c_str()));
    vec.push_back(nullptr);
    char **list = buildenvlist(vec.data(), gui);
    EXPECT_NE(list, nullptr);
    return list == nullptr ? Strings{} : taken(list);
}

// Order counts in expected: with gui set, DISPLAY and XAUTHORITY come first and the rest follow in
// their inherited order.
struct EnvCase {
    const char *what;
    int gui;
    Strings env;
    Strings expected;
};

// Without an inherited XAUTHORITY, the name comes from SUDO_USER, then USER, then root; root maps
// to /root, others to /home/name. An empty SUDO_USER still wins over USER=bob and gives /home/
// plus nothing plus /.Xauthority, hence the double slash. In the last case the rejected XAUTHORITY
// is not replaced by the /root default either.
const EnvCase kEnvCases[] = {
    {"sudo user's authority, inherited DISPLAY replaced", 1,
     {"PATH=/bin", "DISPLAY=:0", "SUDO_USER=alice", "USER=root"},
     {"DISPLAY=:0", "XAUTHORITY=/home/alice/.Xauthority", "PATH=/bin", "SUDO_USER=alice", "USER=root"}},
    {"USER root without SUDO_USER", 1, {"USER=root", "DISPLAY=:1"},
     {"DISPLAY=:1", "XAUTHORITY=/root/.Xauthority", "USER=root"}},
    {"USER when there is no SUDO_USER", 1, {"USER=bob"},
     {"XAUTHORITY=/home/bob/.Xauthority", "USER=bob"}},
    {"SUDO_USER root", 1, {"SUDO_USER=root", "USER=bob"},
     {"XAUTHORITY=/root/.Xauthority", "SUDO_USER=root", "USER=bob"}},
    {"no name at all", 1, {"HOME=/h"}, {"XAUTHORITY=/root/.Xauthority", "HOME=/h"}},
    {"empty SUDO_USER is a name, not an absence", 1, {"SUDO_USER=", "USER=bob"},
     {"XAUTHORITY=/home//.Xauthority", "SUDO_USER=", "USER=bob"}},
    {"inherited XAUTHORITY kept once, in second place", 1,
     {"XAUTHORITY=/x/auth", "A=1", "DISPLAY=:0", "SUDO_USER=alice"},
     {"DISPLAY=:0", "XAUTHORITY=/x/auth", "A=1", "SUDO_USER=alice"}},
    {"inherited XAUTHORITY first without DISPLAY", 1, {"XAUTHORITY=", "B=2"},
     {"XAUTHORITY=", "B=2"}},
    {"a name that merely begins with DISPLAY is copied", 1,
     {"DISPLAY2=x", "DISPLAY=:0", "DISPLAY_=y", "USER=root"},
     {"DISPLAY=:0", "XAUTHORITY=/root/.Xauthority", "DISPLAY2=x", "DISPLAY_=y", "USER=root"}},
    {"every DISPLAY entry gives way, the first one is taken", 1,
     {"DISPLAY=:7", "DISPLAY=:8", "USER=root"},
     {"DISPLAY=:7", "XAUTHORITY=/root/.Xauthority", "USER=root"}},
    {"GUI list drops entries without =", 1, {"NOEQUALS", "USER=root"},
     {"XAUTHORITY=/root/.Xauthority", "USER=root"}},
    {"without GUI: the environment in order, less entries without =", 0,
     {"DISPLAY=:0", "NOEQUALS", "XAUTHORITY=/a", "=empty-name", "Z=", "SUDO_USER=alice"},
     {"DISPLAY=:0", "XAUTHORITY=/a", "=empty-name", "Z=", "SUDO_USER=alice"}},
    {"without GUI an empty environment stays empty", 0, {}, {}},
    {"unsafe variables stay out, the rest keeps its order", 0,
     {"LD_PRELOAD=/x.so", "A=1", "PERL5OPT=-MEvil", "LD_LIBRARY_PATH=/x", "B=2", "BASH_ENV=/x",
      "F=() { :; }", "MALLOC_CHECK_=3", "PERL5LIB_X=kept", "C=3"},
     {"A=1", "B=2", "PERL5LIB_X=kept", "C=3"}},
    {"an unsafe DISPLAY value is neither formed nor copied", 1,
     {"DISPLAY=() { :; }", "XAUTHORITY=() x", "LD_AUDIT=/x", "USER=root"}, {"USER=root"}},
};

// GoogleTest finds this through the argument's type, so it must stay in the namespace of EnvCase.
// Failures then show the case's description instead of its raw bytes.
void PrintTo(const EnvCase &c, std::ostream *os)
{
    *os << c.what;
}

class EnvList : public ::testing::TestWithParam<EnvCase> {};

TEST_P(EnvList, Builds)
{
    const EnvCase &c = GetParam();
    EXPECT_EQ(envList(c.env, c.gui), c.expected) << c.what;
}

// Tests are numbered by their position in the table, so a row inserted in the middle renumbers
// those after it.
INSTANTIATE_TEST_SUITE_P(Table, EnvList, ::testing::ValuesIn(kEnvCases));

TEST(EnvListName, LongUserNameFitsExactly)
{
    // The entry is 17 characters up to /home/, 500 for the name and 12 for /.Xauthority: 529, plus
    // the terminator.
    const std::string name(500, 'u');
    Strings got = envList({"SUDO_USER=" + name}, 1);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "XAUTHORITY=/home/" + name + "/.Xauthority");
}


TEST(ArgList, FixedEntriesThenFilteredArguments)
{
    debugEnabled = 0;
    std::string a0 = "/opt/app/cqev", a1 = "-dd", a2 = "a\tb", a3 = "", a4 = "\xc3\xa9x";
    char *argv[] = {&a0[0], &a1[0], &a2[0], &a3[0], &a4[0], nullptr};
    char **list = buildarglist(5, argv, "/opt/app/lib64", "/home/u", 123456);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(taken(list), (Strings{"/opt/app/lib64/cqev64", "/opt/app/lib64/cqev64",
                                    "--localCmdDir=/home/u", "--starttime=123456", "-dd", "ab",
                                    "", "x"}));
    EXPECT_EQ(a2, "a*b") << "dropped bytes are marked in the source";
    EXPECT_EQ(a4, "**x");
}

TEST(ArgList, NoUserArgumentsGiveFourEntries)
{
    std::string a0 = "./qev";
    char *argv[] = {&a0[0], nullptr};
    char **list = buildarglist(1, argv, "//lib64", "/", 0x7fffffff);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(taken(list), (Strings{"//lib64/cqev64", "//lib64/cqev64", "--localCmdDir=/",
                                    "--starttime=2147483647"}));
}

TEST(ArgList, ReportsEachDroppedByte)
{
    ChildResult r = runInChild([] {
        debugEnabled = 0;
        std::string a0 = "/a/cqev", a1 = "x\ty";
        char *argv[] = {&a0[0], &a1[0], nullptr};
        char **list = buildarglist(2, argv, "/a/lib64", "/", 1);
        (void)list; // the child ends here
    });
    EXPECT_EQ(r.out, "QEV Info: launcher - invalid ascii character dropped from command line arg - x*y.\n");
}

TEST(ArgList, OverLongWorkingDirectoryEndsThroughStringCat)
{
    ChildResult r = runInChild([] {
        std::string a0 = "/a/cqev";
        char *argv[] = {&a0[0], nullptr};
        std::string cwd = "/" + std::string(2034, 'c'); // 14 + 2035 = 2049
        buildarglist(1, argv, "/a/lib64", cwd.c_str(), 1);
    });
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "QEV Error: launcher argument too long (2049 > 2048 ). Exiting.\n");
}

} // namespace
