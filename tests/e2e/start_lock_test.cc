// The installation's lock: cqev-remote holds it exclusively while it
// unpacks and replaces lib64/ and bin/ (in place, on an overlay's lower
// layer); a plain start holds it shared from before its checks until the
// application is compiled. Here the test holds it as cqev-remote would.
#include "chain_support.h"
#include "files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

const char *const kPath = "PATH=/usr/bin:/bin";

bool lockIsFree(const std::string &dir)
{
    int fd = open((dir + "/.cqev-remote.lock").c_str(), O_RDWR | O_CLOEXEC);
    bool free = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0)
        close(fd);
    return free;
}

} // namespace

TEST(StartLock, PlainStartsWaitWhileATreeIsReplacedAndLetGoOnceCompiled)
{
    // The application, once running, tells the test and waits for its word:
    // by then the lock is free again for the next replacement.
    TempDir signals;
    RecordingInstallation inst("open(my $f, '>', '" + signals / "running" +
                               "') or die; close $f;\n"
                               "for (1 .. 400) { last if -e '" + signals / "go" +
                               "'; select(undef, undef, undef, 0.025) }");
    struct Start {
        const char *what;
        std::string program;
        std::string cwd;
    } starts[] = {{"through the launcher", inst.dir + "/cqev", inst.tmp.path()},
                  {"the wrapper directly", inst.dir + "/lib64/cqev64", inst.dir}};
    for (const Start &s : starts) {
        SCOPED_TRACE(s.what);
        (void)unlink((inst.dir + "/bin/record.txt").c_str());
        (void)unlink((signals / "running").c_str());
        (void)unlink((signals / "go").c_str());
        auto replacing = std::make_unique<ReplacementUnderWay>(inst.dir);
        ChildResult r;
        std::thread start([&] {
            ProgramRun p;
            p.argv = {s.program};
            p.env = {kPath};
            p.cwd = s.cwd;
            r = runProgram(p);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        EXPECT_FALSE(inst.appRan()) << "started while the tree was being replaced";
        replacing.reset(); // the replacement ends
        for (int i = 0; i < 400 && !fileExists(signals / "running"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        const bool running = fileExists(signals / "running");
        const bool freeWhileRunning = lockIsFree(inst.dir);
        writeFile(signals / "go", "");
        start.join();
        EXPECT_TRUE(running) << "the start never went on";
        EXPECT_TRUE(freeWhileRunning) << "a running application still holds the lock";
        EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
        EXPECT_TRUE(inst.appRan());
    }
}
