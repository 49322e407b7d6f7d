// Descriptors: started with standard input, output and error closed, the
// programs must not let the status file or qev.sig become 0, 1 or 2 and
// print into them; and started with stray descriptors open, the application
// sees only 0, 1, 2 and the wrapper's own close-on-exec status stream.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "assurance_tree.h"
#include "record.h"

namespace {

// Where the stray descriptors a caller leaves open point.
const char kStrayName[] = "stray-descriptor-target";
// Low, in the middle, and as high as the usual limit allows.
const int kStrays[] = {3, 4, 9, 100, 1023};

// Runs argv with the given standard descriptors closed and every one of
// kStrays open (not close-on-exec) on cwd/kStrayName; the exit status.
int runClosed(const std::vector<std::string> &argv, const std::vector<std::string> &env,
              const std::string &cwd, bool closeStd)
{
    std::vector<char *> a, e;
    for (const std::string &s : argv)
        a.push_back(const_cast<char *>(s.c_str()));
    a.push_back(nullptr);
    for (const std::string &s : env)
        e.push_back(const_cast<char *>(s.c_str()));
    e.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0 && devnull <= 2)
            _exit(126); /* the test's own descriptors are wrong */
        int stray = open(kStrayName, O_RDWR | O_CREAT, 0600);
        if (stray < 0)
            _exit(126);
        for (int fd : kStrays)
            if (fd != devnull && fd != stray && dup2(stray, fd) != fd)
                _exit(126);
        for (int fd = 0; fd <= 2; ++fd)
            if (closeStd)
                (void)close(fd);
            else if (dup2(devnull, fd) < 0)
                _exit(126);
        /* devnull and stray stay open too, as anything the test itself holds */
        execve(a[0], a.data(), e.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Fd {
    int fd;
    bool cloexec;
    std::string target;
};

std::vector<Fd> reportedFds(const std::string &reportPath)
{
    std::vector<Fd> fds;
    for (const std::string &value : readRecord(reportPath).all("fd")) {
        std::istringstream f(value);
        Fd d;
        std::string flag;
        f >> d.fd >> flag;
        std::getline(f, d.target);
        if (!d.target.empty() && d.target[0] == ' ')
            d.target.erase(0, 1);
        d.cloexec = flag == "cloexec";
        fds.push_back(d);
    }
    return fds;
}

// The application's descriptors: 0-2 (here /dev/null), and in remote mode
// with -rs the wrapper's own status stream, close-on-exec; the launcher's
// status file, which it keeps across its exec, stays with the wrapper.
// The descriptors of a report, one a line, for the failure messages.
std::string listed(const std::vector<Fd> &fds)
{
    std::string out;
    for (const Fd &d : fds)
        out += std::to_string(d.fd) + (d.cloexec ? " cloexec " : " inherit ") + d.target + "\n";
    return out;
}

void expectOnlyStandardAndStatus(const AssuranceTree &tree, bool remote)
{
    const std::vector<Fd> fds = reportedFds(tree.reportPath());
    const std::string report = listed(fds);
    int inheritedStatus = 0;
    int ownStatus = 0;
    bool std0 = false, std1 = false, std2 = false;
    for (const Fd &d : fds) {
        if (d.fd <= 2) {
            EXPECT_EQ(d.target, "/dev/null") << "descriptor " << d.fd;
            (d.fd == 0 ? std0 : d.fd == 1 ? std1 : std2) = true;
            continue;
        }
        EXPECT_EQ(d.target, tree.statusPath()) << "descriptor " << d.fd << " open in the application";
        ++(d.cloexec ? ownStatus : inheritedStatus);
    }
    EXPECT_TRUE(std0 && std1 && std2) << report;
    EXPECT_EQ(inheritedStatus, 0) << report;
    EXPECT_EQ(ownStatus, remote ? 1 : 0) << report;
}

} // namespace

TEST(Descriptors, CommandLineApplicationSeesOnlyTheStandardStreams)
{
    AssuranceTree tree;
    ASSERT_EQ(runClosed({tree.inst + "/cqev", "-x"}, chainEnv(), tree.root.path(), false), 0);
    expectOnlyStandardAndStatus(tree, false);
}

TEST(RemoteDescriptors, ApplicationSeesTheWrappersStatusStreamOnly)
{
    AssuranceTree tree;
    ASSERT_EQ(runClosed({tree.inst + "/cqev-remote", "-rs"}, chainEnv(), tree.root.path(), false), 0);
    expectOnlyStandardAndStatus(tree, true);
}

TEST(RemoteDescriptors, ClosedStandardStreamsNeverBecomeTheStatusFileOrSignatures)
{
    AssuranceTree tree;
    const std::string sig = readFile(tree.inst + "/qev.sig");
    // -d makes both programs print on standard output at every step: were
    // the status file or qev.sig descriptor 1, those lines would land there.
    ASSERT_EQ(runClosed({tree.inst + "/cqev-remote", "-d", "-rs", "x\ty"}, chainEnv(), tree.root.path(), true), 0);
    std::string status = readFile(tree.statusPath());
    EXPECT_EQ(status.find("QEV "), std::string::npos) << status;
    EXPECT_EQ(status.find('!'), std::string::npos) << status;
    EXPECT_TRUE(isKnownStatusLine(status.substr(0, status.find('\n') + 1))) << status;
    EXPECT_EQ(readFile(tree.inst + "/qev.sig"), sig);
    // The application got /dev/null on 0-2, not a file of the installation.
    for (const Fd &d : reportedFds(tree.reportPath())) {
        if (d.fd <= 2) {
            EXPECT_EQ(d.target, "/dev/null") << "descriptor " << d.fd;
        }
    }
}

TEST(Descriptors, WrapperAloneWithClosedStandardStreams)
{
    AssuranceTree tree;
    const std::string sig = readFile(tree.inst + "/qev.sig");
    std::string wrapper = tree.inst + "/lib64/cqev64";
    ASSERT_EQ(runClosed({wrapper, wrapper, "--localCmdDir=/", "--starttime=1", "-d"}, chainEnv(), tree.inst,
                        true),
              0);
    EXPECT_EQ(readFile(tree.inst + "/qev.sig"), sig);
    for (const Fd &d : reportedFds(tree.reportPath())) {
        if (d.fd <= 2)
            EXPECT_EQ(d.target, "/dev/null") << "descriptor " << d.fd;
        else
            ADD_FAILURE() << "descriptor " << d.fd << " (" << d.target << ") open in the application";
    }
}
