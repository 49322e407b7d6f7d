// The built wrapper's dynamic symbols and its binding to libqev.so.
#include <algorithm>
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"

namespace {

std::vector<std::string> words(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// The text between the brackets of a dynamic-section line.
std::string bracketed(const std::string &line)
{
    size_t open = line.find('[');
    size_t close = line.rfind(']');
    return open == std::string::npos || close == std::string::npos ? "" : line.substr(open + 1, close - open - 1);
}

} // namespace

// The names a file defines in its dynamic symbol table. Versioned names
// (stdout@GLIBC_2.2.5 and the like) are the C library's data copied into a
// program by the toolchain, and the sanitizers' own names their runtime's:
// neither is an export of ours.
static std::set<std::string> exportedNames(const char *file)
{
    std::set<std::string> defined;
    std::istringstream in(readelf("--dyn-syms", file));
    for (std::string line; std::getline(in, line);) {
        // Num: Value Size Type Bind Vis Ndx Name
        std::vector<std::string> w = words(line);
        if (w.size() < 8 || (w[4] != "GLOBAL" && w[4] != "WEAK") || w[6] == "UND" ||
            w[7].find('@') != std::string::npos)
            continue;
        const std::string &name = w[7];
        bool sanitizer = false;
        for (const char *prefix : {"__asan_", "__ubsan_", "__lsan_", "__sanitizer_"})
            sanitizer = sanitizer || name.rfind(prefix, 0) == 0;
        if (!sanitizer)
            defined.insert(name);
    }
    return defined;
}

TEST(WrapperBinding, ExportsExactlyTheDesignedNames)
{
    const struct {
        const char *file;
        std::set<std::string> names;
    } cases[] = {
        {QEV_TEST_CQEV64,
         {"debugEnabled", "updatestatus", "statusFile", "isremote", "rungui", "startUpUserName",
          "nofaildeps", "myResolvedPath", "qevsigtable", "removePlaintextPerl", "removePhoneyFiles", "sweepStartupModules",
          "checkIfFipsMode", "checkXserver", "startupCompiled", "resetSignalDisposition"}},
        {QEV_TEST_LIBQEV, {"RunPerl"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        std::set<std::string> got = exportedNames(c.file);
        for (const std::string &name : c.names)
            EXPECT_EQ(got.count(name), 1u) << name << " is not exported";
        for (const std::string &name : got)
            EXPECT_EQ(c.names.count(name), 1u) << name << " is exported but is no part of the interface";
    }
}

// The wrapper loads the checked libqev.so itself: the loader is never left
// to search for it, below $ORIGIN or anywhere else.
TEST(WrapperBinding, LeavesTheRuntimeLibraryToNoSearch)
{
    std::vector<std::string> needed;
    bool runpath = false;
    std::istringstream in(readelf("-d", QEV_TEST_CQEV64));
    for (std::string line; std::getline(in, line);) {
        if (line.find("(NEEDED)") != std::string::npos)
            needed.push_back(bracketed(line));
        if (line.find("(RPATH)") != std::string::npos || line.find("(RUNPATH)") != std::string::npos)
            runpath = true;
    }
    EXPECT_EQ(std::find(needed.begin(), needed.end(), "libqev.so"), needed.end());
    EXPECT_FALSE(runpath) << "no directory of the installation is the loader's to search";
}

TEST(MaintenanceExports, WrapperExportsTheFourOperations)
{
#ifndef QEV_TEST_CQEV64
    GTEST_SKIP() << "the wrapper program is not part of this build";
#else
    ProgramRun run;
    run.argv = {"/usr/bin/nm", "-D", "--defined-only", QEV_TEST_CQEV64};
    run.env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
    ChildResult r = runProgram(run);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    for (const char *name :
         {"removePlaintextPerl", "removePhoneyFiles", "checkIfFipsMode", "checkXserver", "sweepStartupModules"})
        EXPECT_NE(r.out.find(std::string(" T ") + name + "\n"), std::string::npos) << name;
    // The settable switch path exists in the test build only.
    EXPECT_EQ(r.out.find("qevFipsSwitchPath"), std::string::npos);
#endif
}
