// cqev-remote end to end on the archives qev-package makes of the demo:
// concurrent starts, damaged and unsigned archives, refused members, a full
// disk, and the tools it runs. Every suite is named Remote*: a remote start
// writes below /opt/qev-remote when that exists, so these skip then.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "oracle.h"
#include "packaging_support.h"

namespace {

const char kGreeting[] = "Hello from the QEV demo application.\n";
const char kGenuine[] = "Launch token: token genuine\n";
// With no /opt/qev-remote the first status file cannot be made: every remote
// start begins so.
const std::string kNoOpt = "!launcher-remote: unable to initialize status file.\n";
const char kLibFailed[] = "QEV Error: launcher - library extraction failed. Exiting.\n";
const char kBinFailed[] = "QEV Error: launcher - bin extraction failed. Exiting.\n";

void sh(const std::string &command)
{
    ProgramRun run;
    run.argv = {"/bin/sh", "-c", command};
    run.env = packagingEnv();
    ChildResult r = runProgram(run);
    if (r.exitStatus != 0)
        throw std::runtime_error(command + ": " + r.out + r.err);
}

class RemoteStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: the launchers refuse others without --unpriv";
        struct stat st;
        if (stat("/opt/qev-remote", &st) == 0)
            GTEST_SKIP() << "/opt/qev-remote exists: the launcher would write its results below it";
        std::string missing = missingChainPieces() + missingToolPieces();
        if (!missing.empty())
            GTEST_SKIP() << missing;
        if (demoBinDir().empty())
            GTEST_SKIP() << "the demo application is not in this build";
        const std::string packaged = tmp_ / "packaged";
        ChildResult r = installComponent("chain", packaged);
        ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
        ProgramRun pkg;
        pkg.argv = qevPackageArgv(installTools(tmp_ / "tools") + "/qev-package", {packaged, demoBinDir()});
        pkg.env = packagingEnv();
        r = runProgram(pkg);
        ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
        goodLib_ = describeTree(packaged + "/lib64");
        goodBin_ = describeTree(packaged + "/bin");
        // What a remote caller receives; cqev beside it runs whatever tree
        // is in place without unpacking.
        inst_ = tmp_ / "remote";
        makeDirs(inst_);
        for (const char *f : {"cqev-remote", "cqev"})
            copyFile(packaged + "/" + f, inst_ + "/" + f, 0755);
        for (const char *f : {"qev.sig", "lib64.tar.gz", "bin.tar.gz"})
            copyFile(packaged + "/" + f, inst_ + "/" + f, 0644);
    }

    ProgramRun start(const std::string &launcher, const std::vector<std::string> &extraEnv = {}) const
    {
        ProgramRun run;
        run.argv = {inst_ + "/" + launcher, "x"};
        run.env = packagingEnv({"HOME=/root"});
        run.env.insert(run.env.end(), extraEnv.begin(), extraEnv.end());
        run.cwd = tmp_.path();
        return run;
    }

    // A start of dir/inst/launcher, a copy of the installation.
    ChildResult startIn(const std::string &dir, const char *launcher) const
    {
        ProgramRun p = start(launcher);
        p.argv[0] = dir + "/inst/" + launcher;
        return runProgram(p);
    }

    // A container image's layers, in the caller's own mount namespace: lower/
    // in lowerfs a copy of the installation that cqev-remote unpacked once, as
    // the image's build would, upper/ and work/ in upperfs, and their overlay
    // on merged. Prints "image=<the unpacking's exit status>" and, where no
    // overlay can be mounted here, "no-overlay=<why>" (then false).
    bool mountImage(const std::string &lowerfs, const std::string &upperfs, const std::string &merged) const
    {
        const std::string lower = lowerfs + "/lower", upper = upperfs + "/upper", work = upperfs + "/work";
        for (const std::string &d : {lower, upper, work, merged})
            makeDirs(d);
        sh("cp -a '" + inst_ + "' '" + lower + "/inst'");
        printf("image=%d\n", startIn(lower, "cqev-remote").exitStatus);
        const std::string dirs = "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work;
        if (mount("overlay", merged.c_str(), "overlay", 0, (dirs + ",redirect_dir=off").c_str()) != 0 &&
            mount("overlay", merged.c_str(), "overlay", 0, dirs.c_str()) != 0) {
            printf("no-overlay=%s\n", strerror(errno));
            return false;
        }
        return true;
    }

    // The application ran to its end with a genuine token.
    static void expectRan(const ChildResult &r, const std::string &what)
    {
        EXPECT_EQ(r.exitStatus, 0) << what << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find(kGreeting), std::string::npos) << what << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find(kGenuine), std::string::npos) << what << "\n" << r.out;
    }

    // lib64/ and bin/ are the packaged trees and nothing is left aside.
    void expectPackagedTrees(const std::string &what) const
    {
        EXPECT_EQ(describeTree(inst_ + "/lib64"), goodLib_) << what;
        EXPECT_EQ(describeTree(inst_ + "/bin"), goodBin_) << what;
        for (const std::string &e : treeEntries(inst_))
            EXPECT_EQ(e.find(".cqev-unpack-"), std::string::npos) << what << ": left behind: " << e;
    }

    TempDir tmp_;
    std::string inst_;
    std::string goodLib_, goodBin_;
};

TEST_F(RemoteStart, ConcurrentStartsEachRunAWholeTree)
{
    const int kRounds = 6, kStarts = 10;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<ChildResult> results(kStarts);
        std::vector<std::thread> starts;
        for (int i = 0; i < kStarts; ++i)
            starts.emplace_back([&, i] { results[i] = runProgram(start("cqev-remote")); });
        for (std::thread &t : starts)
            t.join();
        for (int i = 0; i < kStarts; ++i) {
            expectRan(results[i], "round " + std::to_string(round) + " start " + std::to_string(i));
            EXPECT_EQ(results[i].termSignal, 0);
        }
        if (::testing::Test::HasFailure())
            return;
    }
    expectPackagedTrees("after the concurrent starts");
    // The unpacked wrapper keeps the key's mode: others may only run it.
    EXPECT_EQ(modeOf(inst_ + "/lib64/cqev64"), S_IFREG | 0711u);
}

// Damage that gzip or the signature check must see. Each archive is listed
// in qev.sig unless told otherwise, so that the damage itself is what fails.
struct DamageRow {
    const char *what;
    const char *archive;
    std::function<std::string(const std::string &bytes)> damage;
    bool listed;
    std::string out;
};

const DamageRow kDamageRows[] = {
    {"CRC of lib64.tar.gz flipped", "lib64.tar.gz",
     [](std::string b) { b[b.size() - 8] ^= 0x01; return b; }, true, kLibFailed},
    {"CRC of bin.tar.gz flipped", "bin.tar.gz",
     [](std::string b) { b[b.size() - 8] ^= 0x01; return b; }, true, kBinFailed},
    {"lib64.tar.gz cut in the middle", "lib64.tar.gz",
     [](std::string b) { return b.substr(0, b.size() / 2); }, true, kLibFailed},
    {"bin.tar.gz cut before its trailer", "bin.tar.gz",
     [](std::string b) { return b.substr(0, b.size() - 8); }, true, kBinFailed},
    {"lib64.tar.gz cut, not listed", "lib64.tar.gz",
     [](std::string b) { return b.substr(0, b.size() / 2); }, false,
     "QEV Error: launcher - lib64.tar.gz is not signed. Exiting.\n"},
    {"bin.tar.gz changed, not listed", "bin.tar.gz",
     [](std::string b) { b[b.size() / 2] ^= 0x20; return b; }, false,
     "QEV Error: launcher - bin.tar.gz is not signed. Exiting.\n"},
};

TEST_F(RemoteStart, DamagedOrUnsignedArchiveFailsAndThePreviousTreeStays)
{
    expectRan(runProgram(start("cqev-remote")), "the first start");
    const std::string sig = readFile(inst_ + "/qev.sig");
    for (const DamageRow &row : kDamageRows) {
        SCOPED_TRACE(row.what);
        const std::string path = inst_ + "/" + row.archive;
        const std::string good = readFile(path);
        writeFile(path, row.damage(good));
        if (row.listed)
            oracleListIn(inst_ + "/qev.sig", path);
        ChildResult r = runProgram(start("cqev-remote"));
        EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
        EXPECT_EQ(r.out, kNoOpt + row.out) << r.err;
        expectPackagedTrees(row.what);
        expectRan(runProgram(start("cqev")), std::string("cqev after: ") + row.what);
        writeFile(path, good);
        writeFile(inst_ + "/qev.sig", sig);
    }
}

// A member that must never reach the installation, added to the packaged
// lib64 tree before it is packed again and listed.
struct MemberRow {
    const char *what;
    std::function<void(const std::string &lib64)> add;
    const char *why; // the reason on standard error
};

const MemberRow kMemberRows[] = {
    {"character device",
     [](const std::string &d) { ASSERT_EQ(mknod((d + "/mem").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0); },
     "lib64/mem is neither a regular file nor a directory"},
    {"FIFO", [](const std::string &d) { ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0644), 0); },
     "lib64/fifo is neither a regular file nor a directory"},
    {"symbolic link", [](const std::string &d) { ASSERT_EQ(symlink("/etc/shadow", (d + "/l.so").c_str()), 0); },
     "lib64/l.so is a symbolic link"},
    {"setuid-root program",
     [](const std::string &d) {
         copyFile("/bin/true", d + "/su", 0755);
         ASSERT_EQ(chmod((d + "/su").c_str(), 04755), 0);
     },
     "lib64/su is setuid or setgid"},
};

TEST_F(RemoteStart, SpecialAndSetuidMembersAreRefused)
{
    expectRan(runProgram(start("cqev-remote")), "the first start");
    const std::string good = readFile(inst_ + "/lib64.tar.gz");
    const std::string sig = readFile(inst_ + "/qev.sig");
    for (const MemberRow &row : kMemberRows) {
        SCOPED_TRACE(row.what);
        const std::string work = tmp_ / "member";
        sh("rm -rf '" + work + "' && mkdir '" + work + "' && tar -C '" + work + "' -xzf '" + inst_ +
           "/lib64.tar.gz'");
        row.add(work + "/lib64");
        sh("tar -C '" + work + "' --owner=0 --group=0 -czf '" + inst_ + "/lib64.tar.gz' lib64");
        oracleListIn(inst_ + "/qev.sig", inst_ + "/lib64.tar.gz");
        ChildResult r = runProgram(start("cqev-remote"));
        EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
        EXPECT_EQ(r.out, kNoOpt + kLibFailed) << r.err;
        EXPECT_NE(r.err.find(std::string("QEV Error: launcher - lib64.tar.gz: ") + row.why + ".\n"),
                  std::string::npos)
            << r.err;
        expectPackagedTrees(row.what);
        writeFile(inst_ + "/lib64.tar.gz", good);
        writeFile(inst_ + "/qev.sig", sig);
    }
}

// Programs and options of the caller's choosing must not be what unpacks.
TEST_F(RemoteStart, ToolsComeFromTheSystemAndTakeNoOptionsFromTheEnvironment)
{
    const std::string evil = tmp_ / "evil";
    makeDirs(evil);
    for (const char *tool : {"gzip", "tar"})
        writeFile(evil + "/" + tool, "#!/bin/sh\ntouch '" + evil + "/ran-" + tool + "'\nexit 1\n", 0755);
    struct {
        const char *what;
        std::vector<std::string> env;
        const char *marker;
    } cases[] = {
        {"gzip and tar earlier on PATH", {"PATH=" + evil + ":/usr/local/bin:/usr/bin:/bin"}, "ran-gzip"},
        {"tar's options from TAR_OPTIONS",
         {"TAR_OPTIONS=--checkpoint=1 --checkpoint-action=exec=touch\\ " + evil + "/ran-options"}, "ran-options"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ProgramRun run = start("cqev-remote");
        // A later PATH entry replaces packagingEnv's for the launcher.
        for (const std::string &e : c.env) {
            const std::string name = e.substr(0, e.find('=') + 1);
            run.env.erase(std::remove_if(run.env.begin(), run.env.end(),
                                         [&](const std::string &x) { return x.rfind(name, 0) == 0; }),
                          run.env.end());
            run.env.push_back(e);
        }
        expectRan(runProgram(run), c.what);
        EXPECT_FALSE(fileExists(evil + "/" + c.marker));
        EXPECT_FALSE(fileExists(evil + "/ran-tar"));
        expectPackagedTrees(c.what);
    }
}

// The disk fills while the library is unpacked: a small tmpfs in a mount
// namespace of the child's own. The child reports what it saw, one
// "name=value" line each, for the test process to judge.
TEST_F(RemoteStart, FullDiskLeavesThePreviousTreeInUse)
{
    const std::string mnt = tmp_ / "mnt";
    makeDirs(mnt);
    ChildResult probe = runInChild([&] { _exit(unshare(CLONE_NEWNS) == 0 ? 0 : 1); });
    if (probe.exitStatus != 0)
        GTEST_SKIP() << "no private mount namespace here (unshare -m)";

    ChildResult c = runInChild([&] {
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=32m,mode=0755") != 0) {
            printf("setup=%s\n", strerror(errno));
            return;
        }
        const std::string inst = mnt + "/inst";
        sh("cp -a '" + inst_ + "' '" + inst + "'");
        auto run = [&](const char *launcher) {
            ProgramRun p = start(launcher);
            p.argv[0] = inst + "/" + launcher;
            return runProgram(p);
        };
        ChildResult first = run("cqev-remote");
        printf("first=%d greeting=%d\n", first.exitStatus, first.out.find(kGreeting) != std::string::npos);
        const std::string before = describeTree(inst + "/lib64");
        // Leave less room than the library tree needs, yet some.
        struct statvfs vfs;
        if (statvfs(mnt.c_str(), &vfs) != 0)
            return;
        const long long room = static_cast<long long>(vfs.f_bavail) * static_cast<long long>(vfs.f_frsize);
        int fd = open((mnt + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        std::string block(1 << 16, 'f');
        for (long long left = room - 128 * 1024; left > 0; left -= static_cast<long long>(block.size()))
            if (write(fd, block.data(), block.size()) < 0)
                break;
        close(fd);
        ChildResult full = run("cqev-remote");
        printf("full=%d\nfull-out=%s", full.exitStatus, full.out.c_str());
        printf("same-tree=%d\n", describeTree(inst + "/lib64") == before);
        size_t aside = 0;
        for (const std::string &e : treeEntries(inst))
            aside += e.find(".cqev-unpack-") != std::string::npos;
        printf("aside=%zu\n", aside);
        ChildResult plain = run("cqev");
        printf("plain=%d greeting=%d\n", plain.exitStatus, plain.out.find(kGreeting) != std::string::npos);
        unlink((mnt + "/filler").c_str());
        ChildResult again = run("cqev-remote");
        printf("again=%d greeting=%d\n", again.exitStatus, again.out.find(kGreeting) != std::string::npos);
    });
    ASSERT_EQ(c.exitStatus, 0) << c.out << c.err;
    EXPECT_EQ(c.out.find("setup="), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("first=0 greeting=1\n"), std::string::npos) << c.out << c.err;
    EXPECT_NE(c.out.find("full=1\nfull-out=" + kNoOpt + kLibFailed), std::string::npos) << c.out << c.err;
    EXPECT_NE(c.out.find("same-tree=1\n"), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("aside=0\n"), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("plain=0 greeting=1\n"), std::string::npos) << c.out << c.err;
    EXPECT_NE(c.out.find("again=0 greeting=1\n"), std::string::npos) << c.out << c.err;
}

// A container image that ships the unpacked release: the installation is an
// overlay whose lower layer holds lib64/ and bin/, which cannot be renamed
// there (no redirect_dir), so each start replaces them in place. In a mount
// namespace of the child's own; each line of the child's report is
// "name=value".
TEST_F(RemoteStart, OverlayWithTheTreesInItsLowerLayer)
{
    ChildResult probe = runInChild([&] { _exit(unshare(CLONE_NEWNS) == 0 ? 0 : 1); });
    if (probe.exitStatus != 0)
        GTEST_SKIP() << "no private mount namespace here (unshare -m)";
    struct {
        const char *what;
        bool upperOnTmpfs; // else the layers share one file system
    } cases[] = {
        {"lower and upper layers on one file system", false},
        {"a tmpfs upper layer over a lower layer on disk", true},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.what);
        const std::string base = tmp_ / (row.upperOnTmpfs ? "split" : "one");
        makeDirs(base);
        ChildResult c = runInChild([&] {
            if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                printf("setup=%s\n", strerror(errno));
                return;
            }
            // The layers' file systems: a tmpfs for both, or the disk below
            // a tmpfs for the upper layer.
            const std::string lowerfs = base + "/lowerfs", upperfs = row.upperOnTmpfs ? base + "/upperfs" : lowerfs;
            makeDirs(lowerfs);
            makeDirs(upperfs);
            if (mount("tmpfs", upperfs.c_str(), "tmpfs", 0, "size=64m,mode=0755") != 0) {
                printf("setup=%s\n", strerror(errno));
                return;
            }
            const std::string merged = base + "/merged";
            if (!mountImage(lowerfs, upperfs, merged))
                return;
            for (int i = 0; i < 2; ++i) {
                ChildResult r = startIn(merged, "cqev-remote");
                printf("start%d=%d greeting=%d genuine=%d\n", i, r.exitStatus,
                       r.out.find(kGreeting) != std::string::npos, r.out.find(kGenuine) != std::string::npos);
                if (r.exitStatus != 0)
                    fprintf(stderr, "%s%s", r.out.c_str(), r.err.c_str());
                printf("lib64=%d bin=%d\n", describeTree(merged + "/inst/lib64") == goodLib_,
                       describeTree(merged + "/inst/bin") == goodBin_);
                size_t aside = 0;
                for (const std::string &e : treeEntries(merged + "/inst"))
                    aside += e.find(".cqev-unpack-") != std::string::npos;
                printf("aside=%zu\n", aside);
            }
            ChildResult plain = startIn(merged, "cqev");
            printf("plain=%d greeting=%d\n", plain.exitStatus, plain.out.find(kGreeting) != std::string::npos);
            (void)umount(merged.c_str());
        });
        if (c.out.find("no-overlay=") != std::string::npos)
            GTEST_SKIP() << "no overlay mounts here: " << c.out;
        ASSERT_EQ(c.exitStatus, 0) << c.out << c.err;
        EXPECT_EQ(c.out, "image=0\n"
                         "start0=0 greeting=1 genuine=1\nlib64=1 bin=1\naside=0\n"
                         "start1=0 greeting=1 genuine=1\nlib64=1 bin=1\naside=0\n"
                         "plain=0 greeting=1\n")
            << c.err;
    }
}

} // namespace

namespace {

// Plain starts while cqev-remote replaces the trees in place, over and over
// (the overlay of a container image, as above): each plain start waits for
// a replacement to end and runs a whole tree; none fails.
TEST_F(RemoteStart, PlainStartsDuringInPlaceReplacementsAllSucceed)
{
    ChildResult probe = runInChild([&] { _exit(unshare(CLONE_NEWNS) == 0 ? 0 : 1); });
    if (probe.exitStatus != 0)
        GTEST_SKIP() << "no private mount namespace here (unshare -m)";
    const std::string base = tmp_ / "layers";
    makeDirs(base);
    ChildResult c = runInChild([&] {
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", base.c_str(), "tmpfs", 0, "size=256m,mode=0755") != 0) {
            printf("setup=%s\n", strerror(errno));
            return;
        }
        const std::string merged = base + "/merged";
        if (!mountImage(base, base, merged))
            return;
        std::atomic<bool> done{false};
        std::atomic<int> replaced{0}, remoteFailed{0}, plainFailed{0}, plainRan{0};
        std::mutex firstLock;
        std::string first; // the first failure's output
        auto failed = [&](const std::string &what, const ChildResult &r) {
            std::lock_guard<std::mutex> hold(firstLock);
            if (first.empty())
                first = what + ": " + std::to_string(r.exitStatus) + "\n" + r.out + r.err;
        };
        std::thread remote([&] {
            while (!done) {
                ChildResult r = startIn(merged, "cqev-remote");
                if (r.exitStatus == 0 && r.out.find(kGreeting) != std::string::npos) {
                    ++replaced;
                } else {
                    ++remoteFailed;
                    failed("cqev-remote", r);
                }
            }
        });
        std::vector<std::thread> plain;
        for (int t = 0; t < 3; ++t)
            plain.emplace_back([&] {
                for (int i = 0; i < 100; ++i) {
                    ChildResult r = startIn(merged, "cqev");
                    ++plainRan;
                    if (r.exitStatus != 0 || r.out.find(kGreeting) == std::string::npos ||
                        r.out.find(kGenuine) == std::string::npos) {
                        ++plainFailed;
                        failed("cqev", r);
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            });
        for (std::thread &t : plain)
            t.join();
        done = true;
        remote.join();
        printf("plain=%d failed=%d\nremote failed=%d\nreplaced more than twice=%d\n", plainRan.load(),
               plainFailed.load(), remoteFailed.load(), replaced.load() > 2);
        printf("lib64=%d bin=%d\n", describeTree(merged + "/inst/lib64") == goodLib_,
               describeTree(merged + "/inst/bin") == goodBin_);
        if (!first.empty())
            fprintf(stderr, "%s", first.c_str());
        (void)umount(merged.c_str());
    });
    if (c.out.find("no-overlay=") != std::string::npos)
        GTEST_SKIP() << "no overlay mounts here: " << c.out;
    ASSERT_EQ(c.exitStatus, 0) << c.out << c.err;
    EXPECT_EQ(c.out, "image=0\nplain=300 failed=0\nremote failed=0\nreplaced more than twice=1\nlib64=1 bin=1\n")
        << c.err;
}

} // namespace
