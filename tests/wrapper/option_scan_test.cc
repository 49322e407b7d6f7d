// The wrapper's option scan on its own: what each option does to the
// globals and to the command line the application receives later.
#include "wrapper/option_scan.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "child.h"
#include "common/globals.h"
#include "files.h"
#include "wrapper/wrapper_globals.h"

namespace {

using Strings = std::vector<std::string>;

struct ScanRow {
    const char *what;
    Strings argv;   // the command line, entry 0 included
    int missing;    // entries the count claims beyond argv (the vector ends first)
    Strings after;  // the command line after the scan
    int unpriv;     // the result
    int debug;      // debugEnabled
    int nodep;      // nofaildeps
    const char *user; // startUpUserName, or null
    std::string out;  // standard output
};

std::string echo(int i, const std::string &arg)
{
    return "!wrapper:(Arguments passed to wrapper - agvc[" + std::to_string(i) + "]=" + arg + "\n";
}

const ScanRow kScanRows[] = {
    {"nothing of the wrapper's", {"/i/lib64/cqev64", "x", "--cleanx"}, 0,
     {"/i/lib64/cqev64", "x", "--cleanx"}, 0, 0, 0, nullptr, ""},
    {"-d echoes every later entry, not itself", {"p", "-d", "x", "y"}, 0, {"p", "-d", "x", "y"}, 0, 1, 0,
     nullptr, echo(2, "x") + echo(3, "y")},
    {"-ds is -d", {"p", "-ds"}, 0, {"p", "-ds"}, 0, 1, 0, nullptr, ""},
    {"-dd is cut to -d; an entry is echoed before it is rewritten", {"p", "-dd", "--nodep"}, 0,
     {"p", "-d", ""}, 0, 2, 1, nullptr, echo(2, "--nodep")},
    {"-dd then -d ends at 1", {"p", "-dd", "-d"}, 0, {"p", "-d", "-d"}, 0, 1, 0, nullptr, echo(2, "-d")},
    {"-d then -dd ends at 2", {"p", "-d", "-dd"}, 0, {"p", "-d", "-d"}, 0, 2, 0, nullptr, echo(2, "-dd")},
    {"entry 0 is scanned too", {"-d", "x"}, 0, {"-d", "x"}, 0, 1, 0, nullptr, echo(1, "x")},
    {"--unpriv is the result and stays", {"p", "--unpriv", "x"}, 0, {"p", "--unpriv", "x"}, 1, 0, 0, nullptr,
     ""},
    {"--clean stays and changes nothing", {"p", "--clean"}, 0, {"p", "--clean"}, 0, 0, 0, nullptr, ""},
    {"--nodep is blanked", {"p", "a", "--nodep", "b"}, 0, {"p", "a", "", "b"}, 0, 0, 1, nullptr, ""},
    {"a user name is stored and stays", {"p", "--startUpUserName=alice"}, 0, {"p", "--startUpUserName=alice"},
     0, 0, 0, "alice", ""},
    {"a later user name replaces the first", {"p", "--startUpUserName=alice", "--startUpUserName=bob"}, 0,
     {"p", "--startUpUserName=alice", "--startUpUserName=bob"}, 0, 0, 0, "bob", ""},
    {"a bare user name option is blanked and stores nothing", {"p", "--startUpUserName="}, 0, {"p", ""}, 0, 0,
     0, nullptr, ""},
    {"a bare one after a name keeps the name", {"p", "--startUpUserName=alice", "--startUpUserName="}, 0,
     {"p", "--startUpUserName=alice", ""}, 0, 0, 0, "alice", ""},
    {"the user name prefix needs its =", {"p", "--startUpUserName:alice", "--startUpUserNamealice"}, 0,
     {"p", "--startUpUserName:alice", "--startUpUserNamealice"}, 0, 0, 0, nullptr, ""},
    {"options compare whole and case-sensitively",
     {"p", "-D", "-dd ", "-d\t", "--Unpriv", "--unpriv=1", "-rsx", "--nodeps", "-ddd", "--clean "}, 0,
     {"p", "-D", "-dd ", "-d\t", "--Unpriv", "--unpriv=1", "-rsx", "--nodeps", "-ddd", "--clean "}, 0, 0, 0,
     nullptr, ""},
    {"a vector shorter than its count ends at its null entry", {"p", "-d", "--unpriv"}, 2,
     {"p", "-d", "--unpriv"}, 1, 1, 0, nullptr, echo(2, "--unpriv")},
};

// What the scan left behind, written by the child that ran it.
struct ScanState {
    Strings after;
    int unpriv = -1, debug = -1, nodep = -1, remote = -1, statusOpen = -1;
    std::string user = "(null)";
};

// Runs the scan in a child (the globals start fresh there) and reads back
// its effects from a file: fields and entries separated by NUL bytes.
ScanState scanInChild(const TempDir &dir, const Strings &argv, int missing, ChildResult *run)
{
    const std::string report = dir / "report";
    const std::string base = dir.path() + "/";
    *run = runInChild([&] {
        std::vector<std::string> texts = argv;
        std::vector<char *> v;
        for (std::string &t : texts)
            v.push_back(&t[0]);
        for (int i = 0; i <= missing; ++i)
            v.push_back(nullptr);
        std::string where = base; // -rs opens the status file below it
        myResolvedPath = &where[0];
        int unpriv = scanwrapperoptions(static_cast<int>(argv.size()) + missing, v.data());
        std::string out;
        for (int n : {unpriv, debugEnabled, nofaildeps, isremote, statusFile != nullptr ? 1 : 0})
            out += std::to_string(n) + '\0';
        out += std::string(startUpUserName != nullptr ? startUpUserName : "(null)") + '\0';
        for (size_t i = 0; i < argv.size(); ++i)
            out += std::string(v[i]) + '\0';
        writeFile(report, out);
    });
    ScanState s;
    if (!fileExists(report))
        return s;
    std::vector<std::string> fields;
    std::string text = readFile(report);
    for (size_t at = 0, end; (end = text.find('\0', at)) != std::string::npos; at = end + 1)
        fields.push_back(text.substr(at, end - at));
    if (fields.size() < 6)
        return s;
    s.unpriv = std::stoi(fields[0]);
    s.debug = std::stoi(fields[1]);
    s.nodep = std::stoi(fields[2]);
    s.remote = std::stoi(fields[3]);
    s.statusOpen = std::stoi(fields[4]);
    s.user = fields[5];
    s.after.assign(fields.begin() + 6, fields.end());
    return s;
}

} // namespace

TEST(ScanWrapperOptions, OptionsSetTheGlobalsAndRewriteTheCommandLine)
{
    for (const ScanRow &c : kScanRows) {
        TempDir dir;
        ChildResult r;
        ScanState s = scanInChild(dir, c.argv, c.missing, &r);
        EXPECT_EQ(r.exitStatus, 0) << c.what << "\n" << r.out << r.err;
        EXPECT_EQ(s.after, c.after) << c.what;
        EXPECT_EQ(s.unpriv, c.unpriv) << c.what;
        EXPECT_EQ(s.debug, c.debug) << c.what;
        EXPECT_EQ(s.nodep, c.nodep) << c.what;
        EXPECT_EQ(s.user, c.user != nullptr ? c.user : "(null)") << c.what;
        EXPECT_EQ(s.remote, 0) << c.what;
        EXPECT_EQ(s.statusOpen, 0) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
    }
}

TEST(ScanWrapperOptions, RemoteOptionIsRemoteModeWherever)
{
    // At the end, in the middle, as entry 0: each one is remote mode, the
    // entry unchanged; the status file is the wrapper's main's to open.
    for (const Strings &argv : {Strings{"p", "x", "-rs"}, Strings{"p", "-rs", "--unpriv"}, Strings{"-rs"}}) {
        TempDir dir;
        ChildResult r;
        ScanState s = scanInChild(dir, argv, 0, &r);
        EXPECT_EQ(r.exitStatus, 0) << argv.size() << r.out << r.err;
        EXPECT_EQ(s.remote, 1) << argv.size();
        EXPECT_EQ(s.statusOpen, 0) << argv.size();
        EXPECT_EQ(s.after, argv);
        EXPECT_EQ(r.out, "");
    }
}
