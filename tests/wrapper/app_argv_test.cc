// The Perl application's command line on its own: the five entries the
// wrapper puts first, the wrapper's entries after them, filtered, and the
// "--gui" test.
#include "wrapper/app_argv.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "child.h"
#include "files.h"
#include "wrapper/wrapper_globals.h"

namespace {

using Strings = std::vector<std::string>;

const char kBin[] = "/opt/app//bin";
const char kCwd[] = "/home/u";
const std::string kToken(64, 'c');

struct ArgvRow {
    const char *what;
    Strings argv;      // the wrapper's command line
    int argc;          // the count passed; -1: argv's size
    unsigned start;
    const char *started; // the start time as the application gets it
    Strings rest;      // what follows the five fixed entries
    int gui;           // rungui afterwards
    int infos;         // "QEV Info" lines for dropped bytes
};

const ArgvRow kArgvRows[] = {
    {"the start path alone gives the five fixed entries", {"/opt/app//lib64/cqev64"}, -1, 0, "0", {}, 0, 0},
    {"entries from 1 on in order, the start path left out",
     {"/x/cqev64", "--localCmdDir=/w", "--starttime=5", "-d", "x"}, -1, 2147483647u, "2147483647",
     {"--localCmdDir=/w", "--starttime=5", "-d", "x"}, 0, 0},
    {"the start time in full, unsigned", {"p"}, -1, 4294967295u, "4294967295", {}, 0, 0},
    {"blanked entries keep their places", {"p", "", "a", ""}, -1, 7, "7", {"", "a", ""}, 0, 0},
    {"a count of 0 is taken as 1", {"p"}, 0, 1, "1", {}, 0, 0},
    {"control and high bytes dropped, one message each, DEL kept",
     {"p", "a\x01" "b", "\x1f" "c\x7f", "\xc3\xa9t"}, -1, 3, "3", {"ab", "c\x7f", "t"}, 0, 4},
    {"--gui anywhere in an entry", {"p", "-d", "x--guiy"}, -1, 3, "3", {"-d", "x--guiy"}, 1, 0},
    {"an entry that is --gui", {"p", "--gui"}, -1, 3, "3", {"--gui"}, 1, 0},
    {"--gui only in the start path is not looked at", {"/a--gui/lib64/cqev64", "-d"}, -1, 3, "3", {"-d"}, 0,
     0},
    {"--gui is case-sensitive and needs both dashes", {"p", "--GUI", "-gui", "--gu"}, -1, 3, "3",
     {"--GUI", "-gui", "--gu"}, 0, 0},
    {"--gui is looked for before filtering", {"p", "--\x01gui"}, -1, 3, "3", {"--gui"}, 0, 1},
};

struct Built {
    Strings vector;  // up to the null entry
    bool terminated = false; // a null entry ends it
    int gui = -1;
};

// Builds the vector in a child (rungui starts at 0 there) and reads it back
// from a file: entries separated by NUL bytes, rungui and the null check
// last.
Built buildInChild(const TempDir &dir, const Strings &argv, int argc, unsigned start, ChildResult *run)
{
    const std::string report = dir / "report";
    *run = runInChild([&] {
        std::vector<std::string> texts = argv;
        std::vector<char *> v;
        for (std::string &t : texts)
            v.push_back(&t[0]);
        v.push_back(nullptr);
        char **built = makeappargv(argc, v.data(), kBin, kToken.c_str(), kCwd, start, nullptr);
        // Never past the entries the vector can hold: the start path's
        // place and four more, one per further entry.
        const size_t cap = argv.size() + 4;
        size_t n = 0;
        std::string out;
        for (; n < cap && built[n] != nullptr; ++n)
            out += std::string(built[n]) + '\0';
        bool terminated = built[n] == nullptr;
        out += std::string(terminated ? "1" : "0") + '\0' + std::to_string(guirequested(argc, v.data())) + '\0';
        for (int i = 0; built[i] != nullptr; ++i)
            free(built[i]);
        free(built);
        writeFile(report, out);
    });
    Built b;
    if (!fileExists(report))
        return b;
    std::string text = readFile(report);
    for (size_t at = 0, end; (end = text.find('\0', at)) != std::string::npos; at = end + 1)
        b.vector.push_back(text.substr(at, end - at));
    if (b.vector.size() < 2)
        return b;
    b.gui = std::stoi(b.vector.back());
    b.vector.pop_back();
    b.terminated = b.vector.back() == "1";
    b.vector.pop_back();
    return b;
}

} // namespace

TEST(MakeAppArgv, FixedEntriesThenTheWrappersFiltered)
{
    for (const ArgvRow &c : kArgvRows) {
        TempDir dir;
        ChildResult r;
        int argc = c.argc < 0 ? static_cast<int>(c.argv.size()) : c.argc;
        Built b = buildInChild(dir, c.argv, argc, c.start, &r);
        ASSERT_EQ(r.exitStatus, 0) << c.what << "\n" << r.out << r.err;
        Strings expected = {"/opt/app//bin/QEV.pm", "/opt/app//bin/QEV.pm", "--run" + kToken,
                            "--localCmdDir=/home/u", std::string("--starttime=") + c.started};
        expected.insert(expected.end(), c.rest.begin(), c.rest.end());
        EXPECT_EQ(b.vector, expected) << c.what;
        EXPECT_TRUE(b.terminated) << c.what << ": a null entry after the last";
        EXPECT_EQ(b.gui, c.gui) << c.what;
        // One line a dropped byte; the line's wording is argfilter's.
        int infos = 0;
        for (size_t at = 0; (at = r.out.find("QEV Info: wrapper - ", at)) != std::string::npos; ++at)
            ++infos;
        EXPECT_EQ(infos, c.infos) << c.what << "\n" << r.out;
        EXPECT_EQ(static_cast<int>(std::count(r.out.begin(), r.out.end(), '\n')), c.infos) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
    }
}

TEST(MakeAppArgv, OverLongEntryEndsTheProcess)
{
    // The wrapper's entry, the directory of the main module or the working
    // directory: one byte over the string limit ends the run, exactly at it
    // builds.
    struct Row {
        const char *what;
        std::string arg, bin, cwd;
        int status;
        std::string out;
    };
    const std::string limit(2048, 'a');
    const Row rows[] = {
        {"entry at the limit", limit, kBin, kCwd, 0, ""},
        {"entry over it", limit + "b", kBin, kCwd, 1,
         "QEV Error: wrapper argument too long (2049 > 2048 ). Exiting.\n"},
        {"main module path over it", "x", std::string(2042, 'b'), kCwd, 1,
         "QEV Error: wrapper argument too long (2049 > 2048 ). Exiting.\n"},
        {"working directory over it", "x", kBin, std::string(2035, 'c'), 1,
         "QEV Error: wrapper argument too long (2049 > 2048 ). Exiting.\n"},
    };
    for (const Row &c : rows) {
        ChildResult r = runInChild([&] {
            std::string a0 = "p", a1 = c.arg;
            char *v[] = {&a0[0], &a1[0], nullptr};
            char **built = makeappargv(2, v, c.bin.c_str(), kToken.c_str(), c.cwd.c_str(), 0, nullptr);
            _exit(built[5] != nullptr && std::string(built[5]) == c.arg ? 0 : 3);
        });
        EXPECT_EQ(r.exitStatus, c.status) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
    }
}
