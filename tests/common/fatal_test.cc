/*
 * Each test runs the reporting routines in a child process, because most of the calls end the
 * process, and then compares the child's exit status, standard output and standard error. The
 * globals set for status lines and debugging change in the child alone, so no reset is needed
 * between cases.
 */
#include "common/fatal.h"

#include <gtest/gtest.h>
#include <errno.h>

#include <functional>
#include <string>

#include "child.h"
#include "common/globals.h"
#include "common_test_util.h"
#include "files.h"

// Every form of the fatal family, with status lines on and echoed (-dd), so
// that the order of message and status line shows on standard output.
TEST(FatalFamily, MessageStatusLineErrnoTextAndExitStatus)
{
    // The %s of the status format is filled with the program name, here t, even where the message
    // has no arguments.
    const std::string echo = "!t: write to status file: S:t\n.\n"; // the -dd echo of the status line
    struct Case {
        const char *name;
        std::function<void()> fail;
        int exitStatus;
        std::string out, err;
    } cases[] = {
        {"message, then status line", [] { qevdie("t", "S:%s\n", "QEV Error: %s gone. Exiting.\n", "t"); }, 1,
         "QEV Error: t gone. Exiting.\n" + echo, ""},
        {"status line first", [] { qevreportdie(1, QEV_FAIL_STATUS_FIRST, "t", "S:%s\n", "QEV Error: x.\n"); }, 1,
         echo + "QEV Error: x.\n", ""},
        {"perror's form", [] {
             // Set right before the call, as the text after the colon comes from errno. The null
             // status format means no echo, though status updates are on.
             errno = ENOENT;
             qevreportdie(1, QEV_FAIL_ERRNO, "t", nullptr, "QEV Error: %s failed", "realpath");
         }, 1, "", "QEV Error: realpath failed: No such file or directory\n"},
        {"on standard error as it is", [] { qevreportdie(1, QEV_FAIL_STDERR, "t", "S:%s\n", "QEV Error: y.\n"); }, 1,
         echo, "QEV Error: y.\n"},
        {"exit status -1", [] { qevreportdie(-1, 0, "t", nullptr, "QEV Error: z. Exiting.\n"); }, 255,
         "QEV Error: z. Exiting.\n", ""},
        {"nothing to say", [] { qevreportdie(1, 0, "t", nullptr, nullptr); }, 1, "", ""},
        {"reported, the caller goes on", [] { qevreport(0, "t", "S:%s\n", "QEV Error: w.\n"); }, 0,
         "QEV Error: w.\n" + echo, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const std::string status = tmp / "status.txt";
        ChildResult r = runInChild([&] {
            useStatusFile(status);
            debugEnabled = 2;
            c.fail();
        });
        // The parent sees just the low eight bits of an exit status, so -1 arrives as 255. The
        // qevreport case gives 0 because the call returns.
        EXPECT_EQ(r.exitStatus, c.exitStatus);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(FatalFamily, KeepsErrnoForTheCallerThatGoesOn)
{
    ChildResult r = runInChild([] {
        errno = EACCES;
        qevreport(QEV_FAIL_ERRNO, "t", nullptr, "QEV Error: a");
        // A failed expectation in the child would not reach the parent's results, so a changed
        // errno is signalled by exit status 2.
        if (errno != EACCES)
            _exit(2);
    });
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.err, "QEV Error: a: Permission denied\n");
}
