// The manual pages render without a warning from mandoc, groff or man, and
// each still covers what its readers look it up for.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "child.h"
#include "packaging_support.h"

namespace {

// Sends each manual page through mandoc, groff and man, expects no diagnostics, and looks for key
// phrases in the text that man renders. The helper starts each tool through env, so it is found on
// the search path, and sets a very wide MANWIDTH so that phrases of several words are not broken
// across lines.
ChildResult run(std::vector<std::string> argv)
{
    ProgramRun r;
    r.argv = {"/usr/bin/env"};
    r.argv.insert(r.argv.end(), argv.begin(), argv.end());
    r.env = packagingEnv({"MANWIDTH=1000", "HOME=/tmp"});
    return runProgram(r);
}

} // namespace

TEST(PackagingManPages, RenderWithoutWarningsAndCoverTheirSubject)
{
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

        ChildResult lint = run({"mandoc", "-Tlint", "-W", "warning", path});
        EXPECT_EQ(lint.exitStatus, 0) << lint.out << lint.err;
        // Both streams are joined, so a message fails the test wherever the tool writes it.
        EXPECT_EQ(lint.out + lint.err, "");

        // The -z option suppresses the formatted page, which means that whatever is still printed
        // is a diagnostic.
        ChildResult groff = run({"groff", "-ww", "-z", "-man", path});
        EXPECT_EQ(groff.exitStatus, 0) << groff.err;
        EXPECT_EQ(groff.out + groff.err, "");

        // The -l option reads path as a file instead of looking up an installed page, and cat as
        // the pager keeps man from waiting for a key. Standard output holds the page, so only
        // standard error must be empty.
        ChildResult man = run({"man", "--warnings", "-l", "-P", "cat", path});
        EXPECT_EQ(man.exitStatus, 0) << man.err;
        EXPECT_EQ(man.err, "");
        EXPECT_NE(man.out.find("NAME"), std::string::npos) << man.out;
        for (const char *text : page.mustShow)
            EXPECT_NE(man.out.find(text), std::string::npos) << "missing: " << text;
    }
}
