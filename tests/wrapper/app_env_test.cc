// The Perl application's environment on its own: the forced search path
// first with the caller's absolute directories after it, then what is left
// of the caller's environment, in its order.
#include "wrapper/app_env.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "child.h"

namespace {

using Strings = std::vector<std::string>;

// The whole first entry, so a row has to spell out only the directories added to it.
const std::string kForced = QEV_APP_PATH_ENTRY;

// The vector makeappenv builds from env (null when absent), as strings.
Strings appEnvOf(const Strings *env)
{
    // A separate copy supplies the writable char pointers makeappenv is given and leaves *env
    // untouched as the reference for the comparison at the end.
    Strings texts = env != nullptr ? *env : Strings();
    std::vector<char *> vector;
    // By reference, because the pointers must lead into texts, which outlives the call; a loop
    // copy would be gone after each round.
    for (std::string &t : texts)
        vector.push_back(&t[0]);
    vector.push_back(nullptr);
    // An absent environment goes in as a null pointer, not as a vector holding just the null
    // entry, so the two cases stay distinct.
    char **built = makeappenv(env != nullptr ? vector.data() : nullptr);
    Strings out;
    for (char **p = built; *p != nullptr; ++p)
        out.push_back(*p);
    // The result is released only after its strings have been copied into out.
    freeappvector(built);
    // Every entry a copy: the caller's strings are left as they were.
    if (env != nullptr) {
        // Compared after the release, so a change made by either call would show.
        EXPECT_EQ(texts, *env);
    }
    return out;
}

struct EnvRow {
    const char *what;
    Strings env;
    // Appended to kForced as it stands, so it starts with ":" unless it is empty.
    std::string dirs; // what follows the forced PATH in the first entry
    Strings rest;     // the entries after it
};

// Names are matched as substrings of the finished PATH entry, inherited directories included. With
// /opt/FOOBAR/bin inherited, FOO and OBA go but FOOBARX stays. A new row's variable names must
// avoid such matches: A is dropped because "PATH" contains it, while A1 is kept.
const EnvRow kEnvRows[] = {
    {"an empty environment gets the forced PATH alone", {}, "", {}},
    {"without PATH the rest is kept in order", {"HOME=/root", "USER=root", "SHELL=/bin/sh"}, "",
     {"HOME=/root", "USER=root", "SHELL=/bin/sh"}},
    {"the inherited PATH's absolute directories follow the forced ones, in order",
     {"HOME=/root", "PATH=/usr/local/bin:/opt/tool/bin", "USER=root"}, ":/usr/local/bin:/opt/tool/bin",
     {"HOME=/root", "USER=root"}},
    {"relative and empty directories are left out",
     {"PATH=.:bin::/usr/local/bin:../x:/opt/b:", "HOME=/root"}, ":/usr/local/bin:/opt/b", {"HOME=/root"}},
    {"an inherited PATH of relative directories only adds nothing", {"PATH=.:bin:", "HOME=/root"}, "",
     {"HOME=/root"}},
    {"an empty inherited PATH adds nothing", {"PATH=", "HOME=/root"}, "", {"HOME=/root"}},
    {"a single slash is absolute", {"PATH=/"}, ":/", {}},
    {"only the first PATH entry counts, and no PATH entry is handed on",
     {"PATH=/first", "HOME=/root", "PATH=/second"}, ":/first", {"HOME=/root"}},
    {"PATH without a value is no PATH and is left out", {"PATH", "PATHS=/x", "HOME=/root"}, "",
     {"PATHS=/x", "HOME=/root"}},
    {"entries without a name or without = are left out", {"=x", "NOVALUE", "=", "HOME=/root"}, "",
     {"HOME=/root"}},
    {"an empty value is kept", {"EMPTY=", "HOME=/root"}, "", {"EMPTY=", "HOME=/root"}},
    {"unsafe variables are left out, the others' order kept",
     {"A1=1", "LD_PRELOAD=/tmp/x.so", "PERL5LIB=/tmp", "B1=2", "BASH_ENV=/tmp/e", "IFS=x", "PERL5OPT=-d",
      "C1=3", "MALLOC_CHECK_=3", "PYTHONPATH=/tmp", "D1=4"},
     "", {"A1=1", "B1=2", "C1=3", "D1=4"}},
    {"a shell function's value is left out", {"f=() { :; }", "g=x() { :; }"}, "", {"g=x() { :; }"}},
    {"locale values naming a file are left out, plain ones kept",
     {"LANG=C.UTF-8", "LC_ALL=/tmp/loc", "LANGUAGE=en%s", "LC_CTYPE=C"}, "", {"LANG=C.UTF-8", "LC_CTYPE=C"}},
    {"the GUI entries the launcher puts first stay first",
     {"DISPLAY=:0", "XAUTHORITY=/root/.Xauthority", "HOME=/root", "USER=root"}, "",
     {"DISPLAY=:0", "XAUTHORITY=/root/.Xauthority", "HOME=/root", "USER=root"}},
    {"a name found anywhere in the forced PATH is left out",
     {"bin=1", "usr=2", "ccs=3", "sbin=4", "A=5", "TH=6", "HOME=/root"}, "", {"HOME=/root"}},
    {"a name found in an inherited directory is left out",
     {"PATH=/opt/FOOBAR/bin", "FOO=1", "OBA=2", "FOOBARX=3"}, ":/opt/FOOBAR/bin", {"FOOBARX=3"}},
    {"names compare case-sensitively", {"Bin=1", "a=2", "Usr=3"}, "", {"Bin=1", "a=2", "Usr=3"}},
    {"repeated names are kept as they come", {"HOME=/a", "HOME=/b"}, "", {"HOME=/a", "HOME=/b"}},
};

} // namespace

TEST(MakeAppEnv, ForcedPathFirstThenTheSafeRestInOrder)
{
    for (const EnvRow &c : kEnvRows) {
        Strings expected = {kForced + c.dirs};
        expected.insert(expected.end(), c.rest.begin(), c.rest.end());
        // Comparing whole vectors checks order and count too, so an extra or a repeated entry
        // fails the row.
        EXPECT_EQ(appEnvOf(&c.env), expected) << c.what;
    }
}

TEST(MakeAppEnv, NoInheritedEnvironment)
{
    EXPECT_EQ(appEnvOf(nullptr), Strings({kForced}));
}

// The limit covers the complete entry, forced part included, not just the caller's share.
TEST(MakeAppEnv, OverLongPathEndsTheProcess)
{
    // The PATH entry is assembled under the string limit: the caller's
    // directories may take it up to the limit, not one byte past it.
    struct Row {
        const char *what;
        size_t extra; // bytes of the one inherited directory past its "/"
        int status;
        std::string out;
    };
    // The forced entry, ":", "/" and atLimit bytes add up to exactly 2048; one more gives the 2049
    // in the expected message.
    const size_t atLimit = 2048 - kForced.size() - 2; // ":" and "/"
    const Row rows[] = {
        {"at the limit", atLimit, 0, ""},
        {"one byte over", atLimit + 1, 1, "QEV Error: wrapper argument too long (2049 > 2048 ). Exiting.\n"},
    };
    for (const Row &c : rows) {
        const std::string dir = "/" + std::string(c.extra, 'd');
        // Run in a child because the over-long case ends the process that builds the environment.
        ChildResult r = runInChild([&] {
            const Strings env = {"PATH=" + dir, "HOME=/root"};
            const Strings built = appEnvOf(&env);
            // Status 3 marks a wrong result, distinct from the 1 with which the limit ends the
            // run.
            _exit(built == Strings({kForced + ":" + dir, "HOME=/root"}) ? 0 : 3);
        });
        EXPECT_EQ(r.exitStatus, c.status) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
    }
}

// The function takes the bare value without "PATH=". The colon before each directory lets the
// result be appended directly to a PATH that already has entries: "/a:b:/c" gives ":/a:/c".
// Trailing slashes and duplicates survive, and "~/b" counts as relative since it doesn't start
// with a slash.
TEST(AbsolutePathDirs, EachAbsoluteDirectoryWithAColonBefore)
{
    struct Row {
        const char *inherited;
        const char *dirs;
    };
    const Row rows[] = {
        {"", ""},
        {":", ""},
        {"::::", ""},
        {"/a", ":/a"},
        {"/a:", ":/a"},
        {":/a", ":/a"},
        {"/a:b:/c", ":/a:/c"},
        {"./a:~/b:/c/:/c/", ":/c/:/c/"},
        {"/a b:/c", ":/a b:/c"},
    };
    for (const Row &c : rows) {
        char *dirs = absolutepathdirs(c.inherited);
        // Even with nothing to keep the result is an empty string, not null; a null ends the test
        // here.
        ASSERT_NE(dirs, nullptr) << c.inherited;
        EXPECT_STREQ(dirs, c.dirs) << c.inherited;
        // The caller owns the returned string.
        free(dirs);
    }
}

// The name is what precedes the first "=", and it is looked for in the whole path entry, "PATH="
// included. For "bi=n=1" the name is "bi", which occurs in "/bin", so it is dropped; "bins" occurs
// nowhere and stays.
TEST(AppEnvDrops, NameInThePathEntryOrUnsafe)
{
    struct Row {
        const char *pathentry;
        const char *entry;
        // Compared exactly, so a drop must be reported as 1, not just as nonzero.
        int drops;
    };
    const Row rows[] = {
        {"PATH=/bin", "HOME=/root", 0},
        {"PATH=/bin", "PATH=/tmp", 1},     // the name is in the entry itself
        {"PATH=/bin", "bin=1", 1},
        {"PATH=/bin", "in=1", 1},          // any part of it
        {"PATH=/bin", "bins=1", 0},
        {"PATH=/bin", "HOME", 1},          // no "="
        {"PATH=/bin", "=x", 1},            // no name
        {"PATH=/bin", "LD_AUDIT=/x", 1},   // unsafe
        {"PATH=/bin", "LANG=C", 0},
        {"PATH=/bin", "LANG=../x", 1},
        {"PATH=/bin", "X=a=b", 0},         // the name ends at the first "="
        {"PATH=/bin", "bi=n=1", 1},
    };
    for (const Row &c : rows)
        EXPECT_EQ(appenvdrops(c.pathentry, c.entry), c.drops) << c.pathentry << " / " << c.entry;
}
