// cmake --install: the chain's layout and modes, and the tools kept apart.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "files.h"
#include "packaging_support.h"

namespace {

// Installs the finished build with cmake and cpack and checks what lands on disk: paths, modes,
// link targets and owners. Each test, or each round of a looped one, works in a fresh temporary
// directory, so no state passes between them. Most set a umask or a DESTDIR that would show up in
// the result if the install rules let it through. The helper here reads a link without following
// it; it builds the string from the returned length because readlink adds no terminating zero, and
// gives an empty string on failure, which matches no expected target.
std::string linkTarget(const std::string &path)
{
    char buf[256];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    return n < 0 ? "" : std::string(buf, static_cast<size_t>(n));
}

} // namespace

TEST(PackagingInstall, ChainLaysOutItsTreeOwnerWritableOnlyUnderAnyUmask)
{
    std::string missing = missingChainPieces();
    if (!missing.empty())
        GTEST_SKIP() << missing;
    for (unsigned mask : {002u, 077u}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        TempDir tmp;
        // Neither a group-friendly nor a private umask may reach a tree that
        // root runs; directories the install creates above it are 0755 too.
        std::string prefix = tmp / "new/app";
        ChildResult r = installComponent("chain", prefix, "", mask);
        ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;

        struct Expected {
            const char *path;
            unsigned mode; // type and permission bits
        };
        const Expected expected[] = {
            {"cqev", S_IFREG | 0755},
            // The two programs that hold the installation key: others may
            // run them but never read the key out of them.
            {"cqev-remote", S_IFREG | 0711},
            {"qev", S_IFLNK | 0777},
            {"lib64", S_IFDIR | 0755},
            {"lib64/cqev64", S_IFREG | 0711},
            {"lib64/libqev.so", S_IFREG | 0644},
            {"share/man/man8/cqev.8", S_IFREG | 0644},
            {"share/man/man8/cqev64.8", S_IFREG | 0644},
            {"share/man/man8/qev.8", S_IFLNK | 0777},
            {"share/man/man8/cqev-remote.8", S_IFLNK | 0777},
            {"share", S_IFDIR | 0755},
            {"share/man", S_IFDIR | 0755},
            {"share/man/man8", S_IFDIR | 0755},
            {".", S_IFDIR | 0755},
            {"..", S_IFDIR | 0755},
        };
        for (const Expected &e : expected) {
            SCOPED_TRACE(e.path);
            EXPECT_EQ(modeOf(prefix + "/" + e.path), e.mode);
        }
        EXPECT_EQ(linkTarget(prefix + "/qev"), "cqev");
        EXPECT_EQ(linkTarget(prefix + "/share/man/man8/qev.8"), "cqev.8");
        EXPECT_EQ(linkTarget(prefix + "/share/man/man8/cqev-remote.8"), "cqev.8");

        for (const std::string &entry : treeEntries(prefix)) {
            SCOPED_TRACE(entry);
            unsigned mode = modeOf(prefix + "/" + entry);
            if (!S_ISLNK(mode)) {
                EXPECT_EQ(mode & 022, 0u) << "writable by group or others";
            }
            // The packager's tools sign anything under the installation key:
            // they never ship inside the tree.
            EXPECT_EQ(entry.find("qev-sign"), std::string::npos);
            EXPECT_EQ(entry.find("qev-package"), std::string::npos);
        }
        // The installed pages are the ones in the source tree, naming this
        // installation in place of their example one (and with their own
        // date: no SOURCE_DATE_EPOCH here).
        std::string page = readFile(std::string(QEV_SOURCE_DIR) + "/docs/man/cqev.8");
        for (size_t at = 0; (at = page.find("/opt/app", at)) != std::string::npos; at += prefix.size())
            page.replace(at, 8, prefix);
        EXPECT_EQ(readFile(prefix + "/share/man/man8/cqev.8"), page);
    }
}

TEST(PackagingInstall, RelativePrefixAndDestdirLandWhereCMakePutsTheFiles)
{
    std::string missing = missingChainPieces() + missingToolPieces();
    if (!missing.empty())
        GTEST_SKIP() << missing;
    // CMake takes a relative prefix from the working directory and puts
    // DESTDIR (itself relative or not) in front of the result; the modes
    // of the directories it creates must follow it there.
    struct Case {
        // An @ in destdir or program stands for the temporary directory. With /tmp/x,
        // "dest@/rel/app" reads dest/tmp/x/rel/app: the relative prefix first becomes
        // /tmp/x/rel/app, then DESTDIR goes in front of it.
        const char *component, *prefix, *destdir, *program;
    };
    const Case cases[] = {
        {"chain", "rel/app", "", "rel/app/lib64/cqev64"},
        {"chain", "rel/app", "dest", "dest@/rel/app/lib64/cqev64"},
        {"chain", "rel/app", "@/dest/", "dest@/rel/app/lib64/cqev64"},
        {"chain", "/srv/app", "dest/", "dest/srv/app/lib64/cqev64"},
        {"tools", "rel/tools", "dest", "dest@/rel/tools/bin/qev-sign"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.component) + " --prefix " + c.prefix + " DESTDIR=" + c.destdir);
        TempDir tmp;
        auto expand = [&](std::string s) {
            // The search starts over after each replacement, so the loop ends only because the
            // temporary path has no @ of its own.
            for (size_t at; (at = s.find('@')) != std::string::npos;)
                s.replace(at, 1, tmp.path());
            return s;
        };
        ProgramRun run;
        run.argv = {QEV_CMAKE_COMMAND, "--install", QEV_BUILD_DIR, "--component", c.component,
                    "--prefix", c.prefix};
        run.env = packagingEnv();
        // An empty destdir means that the variable is not added at all, not that it is set to
        // nothing.
        if (*c.destdir)
            run.env.push_back("DESTDIR=" + expand(c.destdir));
        run.cwd = tmp.path();
        // The umask belongs to the whole process and is inherited by the child. It is put back
        // before the first assertion, which could leave the test early.
        mode_t old = umask(077);
        ChildResult r = runProgram(run);
        umask(old);
        ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
        EXPECT_TRUE(fileExists(tmp / expand(c.program)));
        for (const std::string &entry : treeEntries(tmp.path())) {
            unsigned mode = modeOf(tmp / entry);
            if (S_ISDIR(mode)) {
                // The mask 07777 takes in the set-user-ID, set-group-ID and sticky bits, so a
                // directory with one of those fails too. Since the walk starts at the temporary
                // directory, the parents made for DESTDIR and the prefix are covered.
                EXPECT_EQ(mode & 07777, 0755u) << entry;
            }
        }
    }
}

TEST(PackagingInstall, PlainInstallWritesOnlyTheChainBelowThePrefix)
{
    std::string missing = missingChainPieces();
    if (!missing.empty())
        GTEST_SKIP() << missing;
    // DESTDIR catches anything that would go to an absolute place.
    TempDir tmp;
    ProgramRun run;
    // Without --component, the install takes whatever the build installs by default, and that
    // choice is what this test pins down.
    run.argv = {QEV_CMAKE_COMMAND, "--install", QEV_BUILD_DIR, "--prefix", "/srv/qev"};
    // The / binds tighter than the +, so the path is joined first and DESTDIR= is put in front of
    // it.
    run.env = packagingEnv({"DESTDIR=" + tmp / "dest"});
    ChildResult r = runProgram(run);
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    for (const std::string &entry : treeEntries(tmp / "dest")) {
        SCOPED_TRACE(entry);
        // The bare srv is the parent directory of the prefix. The rfind call with position 0 is a
        // test for a leading srv/qev.
        EXPECT_TRUE(entry == "srv" || entry.rfind("srv/qev", 0) == 0);
        // The packager's tools and the author kit are components of their own.
        for (const char *other : {"qev-sign", "qev-package", "man1", "perl5"})
            EXPECT_EQ(entry.find(other), std::string::npos) << other;
    }
    // The loop would pass on an empty tree, so one file of the chain has to be there.
    EXPECT_TRUE(fileExists(tmp / "dest/srv/qev/lib64/cqev64"));
}

TEST(PackagingInstall, ToolsRefuseToGoIntoAnInstallationTree)
{
    std::string missing = missingChainPieces() + missingToolPieces();
    if (!missing.empty())
        GTEST_SKIP() << missing;
    TempDir tmp;
    ASSERT_EQ(installComponent("chain", tmp / "app").exitStatus, 0);
    ChildResult r = installComponent("tools", tmp / "app");
    EXPECT_NE(r.exitStatus, 0);
    // CMake wraps its messages: compare with single spaces.
    std::string said;
    // Turns each run of spaces and newlines into one space and drops those at the start: "is a\n
    // QEV" becomes "is a QEV".
    for (char c : r.err)
        if (!(c == ' ' || c == '\n') || (!said.empty() && said.back() != ' '))
            said += c == '\n' ? ' ' : c;
    EXPECT_NE(said.find("is a QEV installation tree: install the tools under another prefix"), std::string::npos)
        << r.err;
    // The refusal has to come before anything is copied, not just end in an error status.
    EXPECT_FALSE(fileExists(tmp / "app/bin/qev-sign"));
}

TEST(PackagingInstall, ToolsGoBelowTheirOwnPrefix)
{
    std::string missing = missingToolPieces();
    if (!missing.empty())
        GTEST_SKIP() << missing;
    TempDir tmp;
    std::string tools = installTools(tmp / "root");
    EXPECT_EQ(tools, tmp / "root/bin");
    EXPECT_EQ(modeOf(tools + "/qev-sign"), S_IFREG | 0755u);
    EXPECT_EQ(modeOf(tools + "/qev-package"), S_IFREG | 0755u);
    // Records that a page was seen at all, since the mode check inside the loop passes when none
    // is found.
    bool pages = false;
    for (const std::string &entry : treeEntries(tmp / "root")) {
        if (entry.find("man1/qev-sign.1") != std::string::npos ||
            entry.find("man1/qev-package.1") != std::string::npos) {
            pages = true;
            EXPECT_EQ(modeOf(tmp / "root/" + entry), S_IFREG | 0644u) << entry;
        }
    }
    EXPECT_TRUE(pages) << "no man1 pages among the tools";
}
