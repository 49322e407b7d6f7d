// The manual pages render without a warning from mandoc, groff or man, and
// each still covers what its readers look it up for.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "child.h"
#include "files.h"
#include "packaging_support.h"

namespace {

// Starting through env lets callers pass bare program names: env looks argv[0] up on the PATH that
// packagingEnv hands over.
ChildResult run(std::vector<std::string> argv)
{
    ProgramRun r;
    r.argv = {"/usr/bin/env"};
    r.argv.insert(r.argv.end(), argv.begin(), argv.end());
    // The very wide MANWIDTH keeps man from breaking a line inside a phrase the tests search for,
    // such as "cqev, qev, cqev-remote".
    r.env = packagingEnv({"MANWIDTH=1000", "HOME=/tmp"});
    return runProgram(r);
}

} // namespace

TEST(PackagingManPages, RenderWithoutWarningsAndCoverTheirSubject)
{
    // One missing tool skips the whole test, since GTEST_SKIP returns from the test body.
    for (const char *tool : {"mandoc", "groff", "man"})
        if (!onPath(tool))
            GTEST_SKIP() << tool << " is not installed (scripts/bootstrap installs it)";

    struct Page {
        const char *file;
        std::vector<const char *> mustShow; // in the rendered text
    };
    const Page pages[] = {
        {"cqev.8", {"cqev, qev, cqev-remote", "-dd", "--unpriv", "--gui", "lib64.tar.gz",
                    "qev-remote-results/ApplicationLogs/status.txt", "STATUS FILE", "EXIT STATUS",
                    "SECURITY", "docs/SECURITY.md", "PERL5OPT", "LD_"}},
        {"cqev64.8", {"-rs", "--nodep", "--startUpUserName=", "--clean", "--starttime=",
                      "LAUNCH TOKEN", "HMAC-SHA3-256", "EXIT STATUS"}},
        {"qev-sign.1", {"--verify", "qev.sig", "EXIT STATUS"}},
        {"qev-package.1", {"lib64.tar.gz", "bin.tar.gz", "qev-sign", "EXIT STATUS"}},
    };
    for (const Page &page : pages) {
        SCOPED_TRACE(page.file);
        std::string path = std::string(QEV_SOURCE_DIR) + "/docs/man/" + page.file;

        // At level "warning" mandoc leaves out its lesser style remarks, so the output has to be
        // empty for warnings and errors only.
        ChildResult lint = run({"mandoc", "-Tlint", "-W", "warning", path});
        EXPECT_EQ(lint.exitStatus, 0) << lint.out << lint.err;
        EXPECT_EQ(lint.out + lint.err, "");

        // With -z groff prints no formatted page, so whatever text arrives is a diagnostic. The
        // text is compared as well as the status because groff can warn and still exit with 0.
        ChildResult groff = run({"groff", "-ww", "-z", "-man", path});
        EXPECT_EQ(groff.exitStatus, 0) << groff.err;
        EXPECT_EQ(groff.out + groff.err, "");

        // Here standard output is the rendered page itself, so only standard error has to be
        // empty; cat stands in for an interactive pager.
        ChildResult man = run({"man", "--warnings", "-l", "-P", "cat", path});
        EXPECT_EQ(man.exitStatus, 0) << man.err;
        EXPECT_EQ(man.err, "");
        EXPECT_NE(man.out.find("NAME"), std::string::npos) << man.out;
        for (const char *text : page.mustShow)
            EXPECT_NE(man.out.find(text), std::string::npos) << "missing: " << text;
    }
}

// What the chain's install step makes of the pages for a product "other" in
// /opt/other released on a given day: its prefix, its page names in the
// files, titles and cross references, the release's date; and a SEE ALSO
// that names only pages the installation has.
TEST(PackagingManPages, InstalledPagesAreTheProductsOwn)
{
    for (const char *tool : {"mandoc", "man"})
        if (!onPath(tool))
            GTEST_SKIP() << tool << " is not installed (scripts/bootstrap installs it)";
    TempDir tmp;
    ProgramRun install;
    // CMake wants the -D definitions ahead of -P, or the script would not see them.
    install.argv = {QEV_CMAKE_COMMAND, "-DCMAKE_INSTALL_PREFIX=/opt/other",
                    "-D_qev_pages_src=" + std::string(QEV_SOURCE_DIR) + "/docs/man",
                    "-D_qev_page_prefix=other-",
                    "-D_qev_pages_dest=" + tmp / "man8", "-P",
                    std::string(QEV_SOURCE_DIR) + "/cmake/install_pages.cmake"};
    // 2025-12-17 23:33:20 UTC
    install.env = packagingEnv({"SOURCE_DATE_EPOCH=1766014400", "HOME=/tmp"});
    ChildResult r = runProgram(install);
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    // Exactly these two: the section 1 pages qev-sign.1 and qev-package.1 from the same source
    // directory must not be installed.
    ASSERT_EQ(treeEntries(tmp / "man8"), (std::vector<std::string>{"other-cqev.8", "other-cqev64.8"}));

    struct Page {
        const char *file, *title, *seeAlso;
    };
    // The release time is 23:33:20 UTC, so a date worked out in a zone one hour ahead would read
    // 2025-12-18 and fail here.
    const Page pages[] = {
        {"other-cqev.8", ".TH OTHER-CQEV 8 2025-12-17 ", ".SH SEE ALSO\n.BR other-cqev64 (8)\n"},
        {"other-cqev64.8", ".TH OTHER-CQEV64 8 2025-12-17 ", ".SH SEE ALSO\n.BR other-cqev (8)\n"},
    };
    for (const Page &p : pages) {
        SCOPED_TRACE(p.file);
        std::string path = tmp / ("man8/" + std::string(p.file));
        std::string text = readFile(path);
        // rfind from position 0 can match only at the very start, so the title has to be the first
        // thing in the file.
        EXPECT_EQ(text.rfind(p.title, 0), 0u) << text.substr(0, text.find('\n'));
        EXPECT_NE(text.find(p.seeAlso), std::string::npos);
        EXPECT_EQ(text.find("/opt/app"), std::string::npos);
        // The renamed ".BR other-cqev (8)" does not contain ".BR cqev (8)", so only a reference
        // that kept its old name matches.
        for (const char *other : {".BR cqev (8)", ".BR cqev64 (8)"})
            EXPECT_EQ(text.find(other), std::string::npos) << "a reference to a page of another name: " << other;
        std::string seeAlso = text.substr(text.find(".SH SEE ALSO"));
        EXPECT_EQ(seeAlso.find("(1)"), std::string::npos) << "a page the installation does not ship: " << seeAlso;
        ChildResult lint = run({"mandoc", "-Tlint", "-W", "warning", path});
        EXPECT_EQ(lint.out + lint.err, "");
    }
    // The loop shows that the old prefix is gone; this shows that the new one reaches the reader.
    ChildResult man = run({"man", "-l", "-P", "cat", tmp / "man8/other-cqev.8"});
    EXPECT_NE(man.out.find("/opt/other/cqev"), std::string::npos) << man.out;
}
