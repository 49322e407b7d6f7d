/*
 * Checks how the launcher finds its unpacking tools, builds their PATH entry and runs gzip and tar
 * as one pipeline over open descriptors. The lookup and pipeline tests work in temporary
 * directories, with planted files, the system's own tools or shell scripts in their place. Strings
 * that the lookup and the PATH builder return are heap memory, freed by the tests. The last test
 * runs inside a child process and reports by printing lines, which the parent compares as one
 * text, so the order of its steps is part of the expected result.
 */
#include "launcher/extract.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "child.h"
#include "files.h"

namespace {

TEST(FindTool, FixedSystemDirectoriesComeBeforeTheInheritedPath)
{
    TempDir dir;
    writeFile(dir / "gzip", "#!/bin/sh\n", 0755);
    writeFile(dir / "onlyhere", "#!/bin/sh\n", 0755);
    writeFile(dir / "notexec", "#!/bin/sh\n", 0644);
    makeDirs(dir / "sub");
    writeFile(dir / "sub/onlyhere", "#!/bin/sh\n", 0755);
    makeDirs(dir / "adir/onlyhere");
    // In the third case a missing directory and an empty entry come first, and the search must go
    // on past both. In the fourth, a directory called onlyhere precedes a file of that name:
    // directories usually carry x bits too, so a test of permission alone would stop there.
    struct {
        const char *name;
        std::string inherited;
        std::string found; // "" for none
    } cases[] = {
        {"sh", dir.path(), "/bin/sh"},                                  // the system's first
        {"gzip", dir.path() + ":/usr/bin", "/bin/gzip"},               // a planted gzip loses
        {"onlyhere", "/nowhere::" + dir.path(), dir / "onlyhere"},      // the inherited PATH after them
        {"onlyhere", dir / "adir" + ":" + dir / "sub", dir / "sub/onlyhere"}, // directories are no programs
        {"notexec", dir.path(), ""},                                    // nor files without x
        {"onlyhere", "sub:.:", ""},                                     // relative entries never count
        {"onlyhere", "", ""},
    };
    for (const auto &c : cases) {
        // An empty string in the table stands for no inherited PATH at all, so the last case
        // passes null.
        char *got = findtool(c.name, c.inherited.empty() ? nullptr : c.inherited.c_str());
        // Where /bin has no gzip, the second fixed directory may answer instead. The planted gzip
        // still fails, since its path goes to the comparison below.
        if (std::string(c.name) == "gzip" && got != nullptr && std::string(got) == "/usr/bin/gzip")
            EXPECT_EQ(access("/bin/gzip", X_OK), -1) << "/usr/bin/gzip only where /bin has none";
        else
            EXPECT_EQ(got != nullptr ? std::string(got) : "", c.found) << c.name << " in " << c.inherited;
        free(got);
    }
}

TEST(ToolPathEntry, FixedDirectoriesThenTheInheritedPath)
{
    // Null adds nothing, while an empty string still adds its colon. The relative entry rel is
    // passed on unchanged here, although findtool ignores such entries.
    struct {
        const char *inherited;
        const char *entry;
    } cases[] = {
        {nullptr, "PATH=/bin:/usr/bin:/sbin:/usr/sbin"},
        {"", "PATH=/bin:/usr/bin:/sbin:/usr/sbin:"},
        {"/opt/x:rel", "PATH=/bin:/usr/bin:/sbin:/usr/sbin:/opt/x:rel"},
    };
    for (const auto &c : cases) {
        char *got = toolpathentry(c.inherited);
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, c.entry);
        free(got);
    }
}

// The pipeline on a small archive made here; why is the reason given.
TEST(ExtractArchive, BothToolsMustSucceed)
{
    char *gzip = findtool("gzip", nullptr);
    char *tar = findtool("tar", nullptr);
    if (gzip == nullptr || tar == nullptr)
        GTEST_SKIP() << "gzip or tar missing";
    TempDir dir;
    makeDirs(dir / "src/lib64");
    writeFile(dir / "src/lib64/x.so", "x");
    ASSERT_EQ(system(("tar -C '" + dir / "src" + "' -czf '" + dir / "good.tar.gz" + "' lib64").c_str()), 0);
    // These seven bytes unpack without error but are no tar archive, so gzip succeeds and the
    // failure must be put down to tar.
    ASSERT_EQ(system(("printf notatar | gzip -c > '" + dir / "notatar.gz" + "'").c_str()), 0);
    writeFile(dir / "notgzip", "plain text");
    struct {
        const char *what;
        const char *archive;
        std::string gzip;
        const char *why; // null on success
    } cases[] = {
        {"a sound archive", "good.tar.gz", gzip, nullptr},
        {"no gzip data", "notgzip", gzip, "gzip failed"},
        {"gzip data that is no tar", "notatar.gz", gzip, "tar failed"},
        {"gzip cannot be run", "good.tar.gz", dir / "nowhere/gzip", "gzip failed"},
    };
    char path[] = "PATH=/bin:/usr/bin";
    char *const env[] = {path, nullptr};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string stage = dir / "stage";
        makeDirs(stage);
        // Opened anew for each case because reading moves the offset: good.tar.gz serves twice,
        // and a descriptor used before would start where the last reader stopped.
        int archivefd = open((dir / c.archive).c_str(), O_RDONLY);
        int stagefd = open(stage.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(archivefd, 0);
        ASSERT_GE(stagefd, 0);
        const char *why = nullptr;
        // There is no lock to hand to the tools here, hence -1. The expected result follows from
        // the table: true exactly where no reason is given.
        EXPECT_EQ(extractarchive(archivefd, stagefd, -1, env, c.gzip.c_str(), tar, &why), c.why == nullptr);
        if (c.why == nullptr) {
            EXPECT_EQ(why, nullptr);
            EXPECT_EQ(readFile(stage + "/lib64/x.so"), "x");
        } else {
            EXPECT_STREQ(why, c.why);
        }
        close(archivefd);
        close(stagefd);
        ASSERT_EQ(system(("rm -rf '" + stage + "'").c_str()), 0);
    }
    free(gzip);
    free(tar);
}

// A start killed while its tools run: the tools, stand-ins that wait where
// gzip and tar would unpack, hold the lock while they run and are killed
// with it. The child is a subreaper, so the orphaned tools become its own.
TEST(ExtractArchive, ToolsHoldTheLockAndDieWithTheirStart)
{
    TempDir dir;
    // Each script writes its process id to a .new file and renames it, so a reader that sees the
    // .pid file finds it complete. The exec keeps the process id, so the number stays right for
    // the sleep that follows.
    for (const char *tool : {"gzip", "tar"})
        writeFile(dir / tool,
                  std::string("#!/bin/sh\necho $$ > '") + dir / tool + ".new' && mv '" + dir / tool + ".new' '" +
                      dir / tool + ".pid'\nexec /bin/sleep 1000\n",
                  0755);
    writeFile(dir / "archive", "x");
    makeDirs(dir / "stage");
    ChildResult r = runInChild([&] {
        if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
            printf("setup=subreaper\n");
            return;
        }
        const std::string lockpath = dir / "lock";
        // With O_CLOEXEC the lock descriptor would vanish when a tool is executed. Finding it in
        // the tools later therefore shows that extractarchive passed it on deliberately.
        int lockfd = open(lockpath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        int archivefd = open((dir / "archive").c_str(), O_RDONLY | O_CLOEXEC);
        int stagefd = open((dir / "stage").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (lockfd < 0 || archivefd < 0 || stagefd < 0 || flock(lockfd, LOCK_EX) != 0) {
            printf("setup=open\n");
            return;
        }
        const std::string gzip = dir / "gzip", tar = dir / "tar";
        pid_t start = fork();
        if (start == 0) {
            char path[] = "PATH=/bin:/usr/bin";
            char *const env[] = {path, nullptr};
            const char *why = nullptr;
            // _exit keeps the forked process from returning into the test body, where it would run
            // the parent's remaining steps and cleanup a second time.
            _exit(extractarchive(archivefd, stagefd, lockfd, env, gzip.c_str(), tar.c_str(), &why));
        }
        // A flock lock belongs to the open file shared across fork, so closing this copy does not
        // release it. Keeping it open would leave the lock held after the others died, and the
        // last check would fail.
        close(lockfd); // the start's copy and its tools' are all that hold it
        pid_t tools[2] = {0, 0};
        // Waits at most 3000 rounds of 10 ms, about 30 seconds, and ends as soon as both ids are
        // known.
        for (int i = 0; i < 3000 && (tools[0] == 0 || tools[1] == 0); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            for (int t = 0; t < 2; ++t) {
                const std::string pidfile = dir / (t == 0 ? "gzip.pid" : "tar.pid");
                if (tools[t] == 0 && fileExists(pidfile))
                    tools[t] = atoi(readFile(pidfile).c_str());
            }
        }
        if (tools[0] <= 0 || tools[1] <= 0) {
            kill(start, SIGKILL);
            printf("setup=the tools never started\n");
            return;
        }
        for (int t = 0; t < 2; ++t)
            printf("%s holds the lock=%d\n", t == 0 ? "gzip" : "tar", holdsDescriptorTo(tools[t], lockpath));
        // SIGKILL cannot be caught, so the start gets no chance to stop its tools itself.
        kill(start, SIGKILL);
        (void)waitpid(start, nullptr, 0);
        for (int t = 0; t < 2; ++t)
            printf("%s=%s\n", t == 0 ? "gzip" : "tar", endOf(tools[t]).c_str());
        // A second open gives a separate open file, whose lock request competes with any copy
        // still held. It comes after both tools have been accounted for, and LOCK_NB turns a lock
        // still held into a 0 instead of a hang.
        int again = open(lockpath.c_str(), O_RDWR | O_CLOEXEC);
        printf("lock free=%d\n", again >= 0 && flock(again, LOCK_EX | LOCK_NB) == 0);
    });
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "gzip holds the lock=1\ntar holds the lock=1\ngzip=killed\ntar=killed\nlock free=1\n") << r.err;
}

} // namespace
