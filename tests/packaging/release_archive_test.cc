// The release archive cpack makes from the install rules: the chain with
// its modes and notices, and no tools. Slow (a whole cpack run), so a quick
// run leaves it out.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "files.h"
#include "packaging_support.h"

TEST(PackagingInstall, ReleasePackagesHoldTheChainAndNoTools)
{
    std::string missing = missingChainPieces();
    if (!missing.empty())
        GTEST_SKIP() << missing;
    // The archive's notices are read from the programs.
    for (const char *tool : {"readelf", "nm"})
        if (!onPath(tool))
            GTEST_SKIP() << tool << " is not installed (scripts/bootstrap installs it)";
    TempDir tmp;
    ProgramRun run;
    // The archive only: the Debian package comes from the same install step.
    // cpack's preinstall step finds the build up to date: the test binary
    // depends on everything that is installed.
    run.argv = {QEV_CPACK_COMMAND, "-G", "TGZ", "--config",
                std::string(QEV_BUILD_DIR) + "/CPackConfig.cmake", "-B", tmp.path()};
    run.env = packagingEnv();
    run.cwd = tmp.path();
    mode_t old = umask(077); // the archive's directories must not inherit it
    ChildResult r = runProgram(run);
    umask(old);
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;

    std::string top = std::string("qev-chain-") + QEV_PROJECT_VERSION + "-";
    std::string archive;
    for (const std::string &entry : treeEntries(tmp.path()))
        if (entry.rfind(top, 0) == 0 && entry.size() > 7 && entry.compare(entry.size() - 7, 7, ".tar.gz") == 0)
            archive = tmp / entry;
    ASSERT_FALSE(archive.empty()) << r.out;
    ProgramRun list;
    list.argv = {"/usr/bin/env", "tar", "-tvz", "--numeric-owner", "-f", archive};
    list.env = packagingEnv();
    ChildResult t = runProgram(list);
    ASSERT_EQ(t.exitStatus, 0) << t.err;

    std::string base = archive.substr(tmp.path().size() + 1);
    base = base.substr(0, base.size() - 7) + "/";
    struct Expected {
        const char *name;
        const char *mode;
    };
    const Expected expected[] = {
        {"cqev", "-rwxr-xr-x"}, {"cqev-remote", "-rwx--x--x"}, {"qev -> cqev", "lrwxrwxrwx"},
        {"lib64/cqev64", "-rwx--x--x"}, {"lib64/libqev.so", "-rw-r--r--"},
        {"share/man/man8/cqev.8", "-rw-r--r--"}, {"LICENSE", "-rw-r--r--"}, {"copyright", "-rw-r--r--"},
        {"lib64/", "drwxr-xr-x"}, {"share/man/man8/", "drwxr-xr-x"},
    };
    for (const Expected &e : expected) {
        SCOPED_TRACE(e.name);
        std::string line;
        for (size_t at = 0; at < t.out.size();) {
            size_t end = t.out.find('\n', at);
            std::string l = t.out.substr(at, end - at);
            if (l.size() > base.size() + strlen(e.name) &&
                l.compare(l.size() - base.size() - strlen(e.name), std::string::npos, base + e.name) == 0)
                line = l;
            at = end == std::string::npos ? t.out.size() : end + 1;
        }
        ASSERT_FALSE(line.empty()) << t.out;
        EXPECT_EQ(line.rfind(e.mode, 0), 0u) << line;
        EXPECT_NE(line.find(" 0/0 "), std::string::npos) << line;
    }
    EXPECT_EQ(t.out.find("qev-sign"), std::string::npos) << t.out;
    EXPECT_EQ(t.out.find("qev-package"), std::string::npos) << t.out;

    // The same notices of what the programs carry as the Debian packages:
    // a stanza per program, glibc's start files in the wrapper among them.
    ProgramRun extract;
    extract.argv = {"/usr/bin/env", "tar", "-xzOf", archive, base + "copyright"};
    extract.env = packagingEnv();
    ChildResult c = runProgram(extract);
    ASSERT_EQ(c.exitStatus, 0) << c.err;
    for (const char *stanza : {"\nFiles: cqev\n", "\nFiles: cqev-remote\n", "\nFiles: lib64/cqev64\n",
                               "\nFiles: lib64/libqev.so\n", "\nLicense: Expat\n",
                               "\nLicense: GPL-3+ with GCC-exception-3.1 exception\n"})
        EXPECT_NE(c.out.find(stanza), std::string::npos) << stanza << c.out;
    size_t wrapper = c.out.find("\nFiles: lib64/cqev64\n");
    ASSERT_NE(wrapper, std::string::npos);
    EXPECT_NE(c.out.substr(wrapper, c.out.find("\n\n", wrapper) - wrapper).find("start files"), std::string::npos)
        << c.out;
}
