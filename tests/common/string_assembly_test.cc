#include "common/string_assembly.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "child.h"
#include "common/globals.h"
#include "common_test_util.h"
#include "files.h"

TEST(StringCat, JoinsInOrder)
{
    char *out = nullptr;
    const char *parts[] = {"/opt/app/", "", "lib", "64", nullptr};
    stringCat("launcher", &out, parts, QEV_STRING_LIMIT);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, "/opt/app/lib64");
    free(out);
}

// An empty string is still a string: a list of them gives an allocated "", while nullptr is the
// answer for an empty list.
TEST(StringCat, OneStringOrOnlyEmptyStrings)
{
    struct Case {
        std::vector<const char *> parts;
        const char *expected;
    } cases[] = {
        {{"abc", nullptr}, "abc"},
        {{"", nullptr}, ""},
        {{"", "", "", nullptr}, ""},
    };
    for (const Case &c : cases) {
        char *out = nullptr;
        stringCat("launcher", &out, c.parts.data(), QEV_STRING_LIMIT);
        ASSERT_NE(out, nullptr) << c.expected;
        EXPECT_STREQ(out, c.expected);
        free(out);
    }
}

// out starts at the address of a local, so a call that leaves it untouched is told apart from one
// that stores nullptr. A null list and a list whose first entry is null both count as empty. Exit
// codes 2 and 3 tell which of the two went wrong.
TEST(StringCat, EmptyListGivesNullAndSaysNothing)
{
    ChildResult r = runInChild([] {
        char sentinel = 0;
        char *out = &sentinel;
        stringCat("launcher", &out, nullptr, QEV_STRING_LIMIT);
        if (out != nullptr)
            _exit(2);
        out = &sentinel;
        const char *nullFirst[] = {nullptr, "ignored", nullptr};
        stringCat("launcher", &out, nullFirst, QEV_STRING_LIMIT);
        if (out != nullptr)
            _exit(3);
        stringCat("launcher", nullptr, nullFirst, QEV_STRING_LIMIT); // no result pointer at all
    });
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

// 1024 + 1024 = 2048 characters, the limit itself. The terminating null is not counted, so the
// buffer holds 2049 bytes.
TEST(StringCat, AcceptsExactlyTheLimit)
{
    std::string half(1024, 'a');
    const char *parts[] = {half.c_str(), half.c_str(), nullptr};
    char *out = nullptr;
    stringCat("launcher", &out, parts, QEV_STRING_LIMIT);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(strlen(out), 2048u);
    free(out);
}

// 1024 + 1 + 1024 = 2049 is the smallest total refused. The first argument only names the caller
// in the message.
TEST(StringCat, OneByteOverTheLimitEndsTheProcess)
{
    for (const char *tag : {"launcher", "wrapper"}) {
        ChildResult r = runInChild([tag] {
            std::string half(1024, 'a');
            const char *parts[] = {half.c_str(), "b", half.c_str(), nullptr};
            char *out = nullptr;
            stringCat(tag, &out, parts, QEV_STRING_LIMIT);
        });
        EXPECT_EQ(r.exitStatus, 1) << tag;
        EXPECT_EQ(r.out, std::string("QEV Error: ") + tag + " argument too long (2049 > 2048 ). Exiting.\n");
        EXPECT_EQ(r.err, "");
    }
}

TEST(StringCat, OverLongWritesStatusLineBeforeMessage)
{
    TempDir dir;
    std::string status = dir / "status.txt";
    ChildResult r = runInChild([&status] {
        useStatusFile(status);
        debugEnabled = 2; // the echo of the status write shows the order on stdout
        std::string big(2049, 'x');
        const char *parts[] = {big.c_str(), nullptr};
        char *out = nullptr;
        stringCat("launcher", &out, parts, QEV_STRING_LIMIT);
    });
    EXPECT_EQ(r.exitStatus, 1);
    // The lone full stop on its own line comes from the echo: the status text brings its own
    // newline before the echo ends its sentence.
    EXPECT_EQ(r.out, "!launcher: write to status file: Error stringCat - argument too long.\n.\n"
                     "QEV Error: launcher argument too long (2049 > 2048 ). Exiting.\n");
    EXPECT_EQ(readFile(status), "Error stringCat - argument too long.\n");
}

TEST(StringCat, NoStatusLineWhileUpdatesAreOff)
{
    TempDir dir;
    std::string status = dir / "status.txt";
    ChildResult r = runInChild([&status] {
        useStatusFile(status);
        updatestatus = 0;
        std::string big(3000, 'x');
        const char *parts[] = {big.c_str(), nullptr};
        char *out = nullptr;
        stringCat("launcher", &out, parts, QEV_STRING_LIMIT);
    });
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "QEV Error: launcher argument too long (3000 > 2048 ). Exiting.\n");
    EXPECT_EQ(readFile(status), "");
}

// A total that would wrap a 32-bit sum to a small number must still be refused.
TEST(StringCat, TotalBeyond32BitsIsTooLong)
{
    ChildResult r = runInChild([] {
        std::string chunk(size_t(1) << 24, 'z'); // 16 MiB; 256 of them make 2^32
        // All 256 pointers name the same chunk, so 16 MiB of memory serve as 4 GiB of input. With
        // "ab" the total is 4294967298, which a 32-bit sum would turn into 2.
        std::vector<const char *> parts(256, chunk.c_str());
        parts.push_back("ab");
        parts.push_back(nullptr);
        char *out = nullptr;
        stringCat("launcher", &out, parts.data(), QEV_STRING_LIMIT);
        _exit(7); // must not get here
    });
    EXPECT_EQ(r.exitStatus, 1);
    // The length shown is capped at the largest 32-bit int and is not the real total.
    EXPECT_EQ(r.out, "QEV Error: launcher argument too long (2147483647 > 2048 ). Exiting.\n");
}

namespace {

// One argument and its expected results: dst is what remains after dropping, srcAfter the source
// with * written over each dropped byte, out the messages on stdout.
struct FilterCase {
    const char *name;
    const char *src; // nullptr: a null source
    int debug;
    std::string dst;
    std::string srcAfter;
    std::string out;
};

std::string info(const std::string &shown)
{
    return "QEV Info: launcher - invalid ascii character dropped from command line arg - " + shown + ".\n";
}

// Printed at level 2 in place of the info line. The index counts from 0 in the source, not in the
// shortened copy: the title sequence below loses bytes 1, 3 and 8.
std::string detail(int index, const std::string &shown)
{
    return "!launcher: dropped invalid char[" + std::to_string(index) + "] in argument: " + shown +
           " (actual char was replaced with *).\n";
}

std::string repeated(const std::string &text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

} // namespace

TEST(ArgFilter, DropsControlAndHighBytes)
{
    const FilterCase cases[] = {
        {"tab", "x\ty", 0, "xy", "x*y", info("x*y")},
        {"tab at level 1", "x\ty", 1, "xy", "x*y", info("x*y")},
        {"tab at level 2", "x\ty", 2, "xy", "x*y", detail(1, "x*y")},
        // every message shows every dropped byte masked, the later ones too
        {"two-byte UTF-8", "a\xc3\xa9" "b", 0, "ab", "a**b", info("a**b") + info("a**b")},
        {"two-byte UTF-8 at level 2", "a\xc3\xa9" "b", 2, "ab", "a**b", detail(1, "a**b") + detail(2, "a**b")},
        {"only dropped bytes", "\n\x01\x1f\xff", 0, "", "****",
         info("****") + info("****") + info("****") + info("****")},
        {"terminal title sequence", "A\x01" "B\x1b]0;T\x07", 2, "AB]0;T", "A*B*]0;T*",
         detail(1, "A*B*]0;T*") + detail(3, "A*B*]0;T*") + detail(8, "A*B*]0;T*")},
        {"asterisks of its own beside dropped bytes", "*\x01*\x02", 2, "**", "****",
         detail(1, "****") + detail(3, "****")},
        {"space and DEL kept", " a\x7f ", 0, " a\x7f ", " a\x7f ", ""},
        // DEL is kept in the argument, yet never shown raw
        {"DEL beside a dropped byte", "\x7f\t", 0, "\x7f", "\x7f*", info("\\x7f*")},
        // past 16 messages one line counts the rest
        {"seventeen dropped bytes", "\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01", 0, "",
         std::string(17, '*'), repeated(info(std::string(17, '*')), 16) +
             "QEV Info: launcher - 1 more invalid ascii characters dropped from command line arg.\n"},
        {"twenty dropped bytes at level 2", "ab\x02\x02\x02\x02\x02\x02\x02\x02\x02\x02\x02\x02\x02\x02\x02\x02\x02\x02\x02\x02", 2,
         "ab", "ab" + std::string(20, '*'),
         [] {
             std::string out;
             for (int i = 2; i < 18; ++i)
                 out += detail(i, "ab" + std::string(20, '*'));
             return out + "!launcher: dropped 4 more invalid chars in argument (each replaced with *).\n";
         }()},
        {"plain", "--gui", 0, "--gui", "--gui", ""},
        {"empty", "", 0, "", "", ""},
        {"null", nullptr, 0, "", "", ""},
    };
    for (const FilterCase &c : cases) {
        ChildResult r = runInChild([&c] {
            debugEnabled = c.debug;
            std::string src = c.src != nullptr ? c.src : "";
            std::vector<char> dst(src.size() + 1, '#');
            argfilter("launcher", c.src != nullptr ? &src[0] : nullptr, dst.data());
            fflush(stdout);
            fprintf(stderr, "%s|%s", dst.data(), src.c_str());
        });
        EXPECT_EQ(r.exitStatus, 0) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, c.dst + "|" + c.srcAfter) << c.name;
    }
}
