#include "common/trust_check.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "child.h"
#include "common_test_util.h"
#include "files.h"

namespace {

// The least an installation holds that the check looks at.
void layOut(const std::string &inst)
{
    // Missing parents are made too: a caller may pass top/inst before top exists.
    makeDirs(inst + "/lib64");
    makeDirs(inst + "/bin");
    writeFile(inst + "/qev.sig", std::string(64, '0') + "\n");
    writeFile(inst + "/lib64/cqev64", "x", 0755);
    writeFile(inst + "/lib64/libqev.so", "x");
}

ChildResult check(const std::string &inst)
{
    return runInChild([&] { trustinstallation("launcher", (inst + "/").c_str(), 0); });
}

std::string refused(const std::string &path, const char *reason)
{
    return "QEV Error: launcher - " + path + " " + reason + ". Exiting.\n";
}

// lchown changes a link itself, where chown would change its target. The ASSERTs leave only this
// helper, so a caller has to look at HasFatalFailure to notice that the change was not made.
void toNobody(const std::string &path)
{
    struct passwd *pw = getpwnam("nobody");
    ASSERT_NE(pw, nullptr);
    ASSERT_EQ(lchown(path.c_str(), pw->pw_uid, pw->pw_gid), 0);
}

} // namespace

TEST(TrustInstallation, WhatPassesAndWhatIsRefused)
{
    if (getuid() != 0)
        GTEST_SKIP() << "builds trees of root and of another user";
    struct Row {
        const char *name;
        std::function<void(const std::string &top, const std::string &inst)> change;
        std::function<std::string(const std::string &top, const std::string &inst)> out; // "" passes
    };
    const Row rows[] = {
        {"a root-owned tree below sticky /tmp", [](const std::string &, const std::string &) {},
         [](const std::string &, const std::string &) { return std::string(); }},
        {"missing names are left to the steps that need them",
         [](const std::string &, const std::string &inst) {
             ASSERT_EQ(system(("rm -r '" + inst + "/lib64' '" + inst + "/bin' '" + inst + "/qev.sig'").c_str()), 0);
         },
         [](const std::string &, const std::string &) { return std::string(); }},
        {"a sticky ancestor writable by all",
         [](const std::string &top, const std::string &) { ASSERT_EQ(chmod(top.c_str(), 01777), 0); },
         [](const std::string &, const std::string &) { return std::string(); }},
        {"the installation itself sticky and writable by all",
         [](const std::string &, const std::string &inst) { ASSERT_EQ(chmod(inst.c_str(), 01777), 0); },
         [](const std::string &, const std::string &inst) { return refused(inst, "is writable by its group"); }},
        {"an ancestor writable by its group, not sticky",
         [](const std::string &top, const std::string &) { ASSERT_EQ(chmod(top.c_str(), 0775), 0); },
         [](const std::string &top, const std::string &) { return refused(top, "is writable by its group"); }},
        {"an ancestor of another user",
         [](const std::string &top, const std::string &) { toNobody(top); },
         [](const std::string &top, const std::string &) { return refused(top, "is not owned by root"); }},
        {"lib64 a directory that is a file",
         [](const std::string &, const std::string &inst) {
             ASSERT_EQ(system(("rm -r '" + inst + "/lib64'").c_str()), 0);
             writeFile(inst + "/lib64", "x");
         },
         [](const std::string &, const std::string &inst) { return refused(inst + "/lib64", "is not a directory"); }},
        {"linked lib64 is checked where it leads, from / on",
         [](const std::string &top, const std::string &inst) {
             makeDirs(top + "/theirs/lib64");
             toNobody(top + "/theirs");
             ASSERT_EQ(system(("rm -r '" + inst + "/lib64'").c_str()), 0);
             ASSERT_EQ(symlink((top + "/theirs/lib64").c_str(), (inst + "/lib64").c_str()), 0);
         },
         [](const std::string &top, const std::string &) { return refused(top + "/theirs", "is not owned by root"); }},
        {"linked cqev64 into a root-owned directory passes",
         [](const std::string &top, const std::string &inst) {
             writeFile(top + "/cqev64", "x", 0755);
             ASSERT_EQ(unlink((inst + "/lib64/cqev64").c_str()), 0);
             ASSERT_EQ(symlink((top + "/cqev64").c_str(), (inst + "/lib64/cqev64").c_str()), 0);
         },
         [](const std::string &, const std::string &) { return std::string(); }},
        {"a link of another user in a root-owned directory",
         [](const std::string &top, const std::string &inst) {
             writeFile(top + "/cqev64", "x", 0755);
             ASSERT_EQ(unlink((inst + "/lib64/cqev64").c_str()), 0);
             ASSERT_EQ(symlink((top + "/cqev64").c_str(), (inst + "/lib64/cqev64").c_str()), 0);
             toNobody(inst + "/lib64/cqev64");
         },
         [](const std::string &, const std::string &inst) {
             return refused(inst + "/lib64/cqev64", "is not owned by root");
         }},
        {"a link met behind a link is checked too",
         [](const std::string &top, const std::string &inst) {
             makeDirs(top + "/theirs");
             writeFile(top + "/real.sig", "x");
             ASSERT_EQ(symlink((top + "/real.sig").c_str(), (top + "/theirs/qev.sig").c_str()), 0);
             toNobody(top + "/theirs/qev.sig");
             ASSERT_EQ(symlink((top + "/mid.sig").c_str(), (top + "/hop.sig").c_str()), 0);
             ASSERT_EQ(symlink("theirs/qev.sig", (top + "/mid.sig").c_str()), 0);
             ASSERT_EQ(unlink((inst + "/qev.sig").c_str()), 0);
             ASSERT_EQ(symlink((top + "/hop.sig").c_str(), (inst + "/qev.sig").c_str()), 0);
         },
         [](const std::string &top, const std::string &) {
             return refused(top + "/theirs/qev.sig", "is not owned by root");
         }},
        {"relative links with .. through root-owned directories pass",
         [](const std::string &top, const std::string &inst) {
             makeDirs(top + "/shared/lib64");
             writeFile(top + "/shared/lib64/cqev64", "x", 0755);
             writeFile(top + "/shared/lib64/libqev.so", "x");
             ASSERT_EQ(system(("rm -r '" + inst + "/lib64'").c_str()), 0);
             ASSERT_EQ(symlink("./../shared//lib64/", (inst + "/lib64").c_str()), 0);
         },
         [](const std::string &, const std::string &) { return std::string(); }},
        // Nothing is loaded from beside the wrapper any more: only the
        // checked lib64/libqev.so, so another user's file there is no matter.
        {"cqev64 linked into a sticky directory holding another user's libqev.so",
         [](const std::string &top, const std::string &inst) {
             makeDirs(top + "/sticky");
             ASSERT_EQ(chmod((top + "/sticky").c_str(), 01777), 0);
             writeFile(top + "/sticky/cqev64", "x", 0755);
             writeFile(top + "/sticky/libqev.so", "planted");
             toNobody(top + "/sticky/libqev.so");
             ASSERT_EQ(unlink((inst + "/lib64/cqev64").c_str()), 0);
             ASSERT_EQ(symlink((top + "/sticky/cqev64").c_str(), (inst + "/lib64/cqev64").c_str()), 0);
         },
         [](const std::string &, const std::string &) { return std::string(); }},
        // What a clean-up of /tmp leaves: anyone could create the name.
        {"a root-owned link into a sticky directory where its target is missing",
         [](const std::string &top, const std::string &inst) {
             makeDirs(top + "/sticky");
             ASSERT_EQ(chmod((top + "/sticky").c_str(), 01777), 0);
             ASSERT_EQ(system(("rm -r '" + inst + "/lib64'").c_str()), 0);
             ASSERT_EQ(symlink((top + "/sticky/flip").c_str(), (inst + "/lib64").c_str()), 0);
         },
         [](const std::string &top, const std::string &) {
             return refused(top + "/sticky/flip", "is missing from a directory others may write to");
         }},
        {"a name missing deeper below a sticky directory",
         [](const std::string &top, const std::string &inst) {
             makeDirs(top + "/sticky");
             ASSERT_EQ(chmod((top + "/sticky").c_str(), 01777), 0);
             ASSERT_EQ(unlink((inst + "/qev.sig").c_str()), 0);
             ASSERT_EQ(symlink((top + "/sticky/gone/qev.sig").c_str(), (inst + "/qev.sig").c_str()), 0);
         },
         [](const std::string &top, const std::string &) {
             return refused(top + "/sticky/gone", "is missing from a directory others may write to");
         }},
        {"a name missing from a closed directory behind a link",
         [](const std::string &top, const std::string &inst) {
             ASSERT_EQ(unlink((inst + "/qev.sig").c_str()), 0);
             ASSERT_EQ(symlink((top + "/gone.sig").c_str(), (inst + "/qev.sig").c_str()), 0);
         },
         [](const std::string &, const std::string &) { return std::string(); }},
        {"a loop of links",
         [](const std::string &, const std::string &inst) {
             ASSERT_EQ(system(("rm -r '" + inst + "/bin'").c_str()), 0);
             ASSERT_EQ(symlink("bin", (inst + "/bin").c_str()), 0);
         },
         [](const std::string &, const std::string &inst) {
             return refused(inst + "/bin", "cannot be examined: Too many levels of symbolic links");
         }},
        {"qev.sig a FIFO",
         [](const std::string &, const std::string &inst) {
             ASSERT_EQ(unlink((inst + "/qev.sig").c_str()), 0);
             ASSERT_EQ(mkfifo((inst + "/qev.sig").c_str(), 0644), 0);
         },
         [](const std::string &, const std::string &inst) { return refused(inst + "/qev.sig", "is not a regular file"); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TempDir tmp;
        const std::string top = tmp / "top";
        const std::string inst = top + "/inst";
        layOut(inst);
        row.change(top, inst);
        if (::testing::Test::HasFatalFailure())
            return;
        ChildResult r = check(inst);
        std::string expected = row.out(top, inst);
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.exitStatus, expected.empty() ? 0 : 1);
        EXPECT_EQ(r.err, "");
    }
}

TEST(TrustInstallation, RootDirectoryAsInstallation)
{
    // "//" as the launcher forms it for /qev: "/" is the directory checked.
    ChildResult r = runInChild([] { trustinstallation("launcher", "//", 0); });
    EXPECT_EQ(r.exitStatus, 0) << r.out;
}

TEST(TrustInstallation, AsAnotherUserRootsAndThatUsersAlone)
{
    if (!canDropPrivileges())
        GTEST_SKIP() << "needs root to test as an unprivileged user";
    struct passwd *pw = getpwnam("daemon");
    ASSERT_NE(pw, nullptr) << "no user daemon";
    const uid_t daemonUid = pw->pw_uid; // getpwnam's record is overwritten by the next look-up
    const gid_t daemonGid = pw->pw_gid;
    const std::string notOurs = "is not owned by root or by uid " + std::to_string(testUserUid());
    struct Row {
        const char *name;
        std::function<void(const std::string &inst)> change; // on a root-owned tree
        std::function<std::string(const std::string &inst)> out; // "" passes
    };
    const Row rows[] = {
        {"a root-owned tree", [](const std::string &) {}, [](const std::string &) { return std::string(); }},
        {"the user's own tree",
         [](const std::string &inst) {
             ProgramRun p;
             p.argv = {"/bin/chown", "-R", std::to_string(testUserUid()), inst};
             ASSERT_EQ(runProgram(p).exitStatus, 0);
         },
         [](const std::string &) { return std::string(); }},
        {"a tree of another user",
         [&](const std::string &inst) { ASSERT_EQ(chown(inst.c_str(), daemonUid, daemonGid), 0); },
         [&](const std::string &inst) { return refused(inst, notOurs.c_str()); }},
        {"a link of another user in a root-owned tree",
         [&](const std::string &inst) {
             ASSERT_EQ(rename((inst + "/qev.sig").c_str(), (inst + "/real.sig").c_str()), 0);
             ASSERT_EQ(symlink("real.sig", (inst + "/qev.sig").c_str()), 0);
             ASSERT_EQ(lchown((inst + "/qev.sig").c_str(), daemonUid, daemonGid), 0);
         },
         [&](const std::string &inst) { return refused(inst + "/qev.sig", notOurs.c_str()); }},
        {"lib64 writable by all, whoever owns it",
         [](const std::string &inst) { ASSERT_EQ(chmod((inst + "/lib64").c_str(), 0777), 0); },
         [](const std::string &inst) { return refused(inst + "/lib64", "is writable by its group"); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TempDir tmp;
        const std::string inst = tmp / "inst";
        layOut(inst);
        row.change(inst);
        if (::testing::Test::HasFatalFailure())
            return;
        ChildResult r = runInChild([&] {
            dropPrivileges();
            trustinstallation("launcher", inst.c_str(), 0);
        });
        const std::string expected = row.out(inst);
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.exitStatus, expected.empty() ? 0 : 1);
    }
}

TEST(TrustInstallation, KeepsWhatItCheckedForTheSteps)
{
    if (getuid() != 0)
        GTEST_SKIP() << "builds root-owned trees";
    TempDir tmp;
    const std::string real = canonical(tmp.path());
    layOut(tmp / "inst");
    makeDirs(tmp / "links");
    ASSERT_EQ(symlink("../inst/lib64", (tmp / "links/lib64").c_str()), 0);
    ASSERT_EQ(symlink("../inst/bin", (tmp / "links/bin").c_str()), 0);
    ASSERT_EQ(symlink("../inst/qev.sig", (tmp / "links/qev.sig").c_str()), 0);
    struct Row {
        std::string inst;
        std::string wrapper; // "": not there, not to be run
        std::string bin;
    } rows[] = {
        {tmp / "inst", real + "/inst/lib64/cqev64", real + "/inst/bin"},
        {tmp / "links//./", real + "/inst/lib64/cqev64", real + "/inst/bin"},
        {tmp / "inst/lib64", "", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.inst);
        ChildResult r = runInChild([&] {
            trustinstallation("launcher", row.inst.c_str(), 0);
            for (int slot : {QEV_ENTRY_WRAPPER, QEV_ENTRY_BIN}) {
                const TrustedEntry &e = trustedinstall.entry[slot];
                struct stat st, again;
                // The descriptor is the object the path names.
                const bool same = e.fd >= 0 && fstat(e.fd, &st) == 0 && stat(e.path, &again) == 0 &&
                                  st.st_ino == again.st_ino && st.st_dev == again.st_dev;
                printf("%s %d\n", e.path, e.fd < 0 ? -1 : same ? 1 : 0);
            }
            // What a step reads is what was checked, reopened without a look-up.
            char buf[128] = "";
            int fd = trustreopen(QEV_ENTRY_SIG, O_RDONLY);
            if (fd >= 0) {
                ssize_t n = read(fd, buf, sizeof buf - 1);
                buf[n > 0 ? n : 0] = '\0';
                close(fd);
            }
            printf("%s", fd >= 0 ? buf : "no qev.sig\n");
        });
        EXPECT_EQ(r.exitStatus, 0) << r.out;
        EXPECT_EQ(r.out, row.wrapper + (row.wrapper.empty() ? " -1\n" : " 1\n") + row.bin +
                             (row.bin.empty() ? " -1\n" : " 1\n") +
                             (row.bin.empty() ? "no qev.sig\n" : std::string(64, '0') + "\n"));
    }
}

// The check compares real with effective ids, for user and group alike. It refuses a raised id
// (real user, effective root) as well as a lowered one (real root, effective user), while an
// unprivileged user with matching ids passes.
TEST(RefuseSetId, RealAndEffectiveIdsMustAgree)
{
    if (!canDropPrivileges())
        GTEST_SKIP() << "needs root to take on split ids";
    const unsigned uid = testUserUid();
    const unsigned gid = testUserGid();
    struct Row {
        const char *name;
        std::function<int()> become; // 0 on success
        bool refused;
    };
    const Row rows[] = {
        {"root", [] { return 0; }, false},
        {"one user throughout", [&] { return setresgid(gid, gid, gid) | setresuid(uid, uid, uid); }, false},
        {"set-user-id root", [&] { return setresuid(uid, 0, 0); }, true},
        {"set-user-id to another user", [&] { return setresuid(0, uid, uid); }, true},
        {"set-group-id", [&] { return setresgid(gid, 0, 0); }, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ChildResult r = runInChild([&] {
            // Status 99 keeps a failed switch of ids apart from a refusal, 1, and a pass, 0.
            if (row.become() != 0)
                _exit(99);
            refusesetid("wrapper");
        });
        EXPECT_EQ(r.exitStatus, row.refused ? 1 : 0);
        EXPECT_EQ(r.out, row.refused ? "QEV Error: wrapper - started with a set-user-id or set-group-id bit; start qev "
                                       "/ cqev as root, or via sudo! Exiting.\n"
                                     : "");
    }
}

// trustfault works on a filled-in stat record, so these rows need neither files nor root. The
// expected owner is uid 7 throughout; 0 stands for root and 8 for some other user.
TEST(TrustFault, TheOneRuleTable)
{
    struct Row {
        const char *name;
        mode_t mode;
        unsigned uid;
        nlink_t links;
        int kind;
        int rules;
        int fault;
    };
    const int any = QEV_TRUST_ANY;
    // The rules argument loosens or tightens the basic check: root as owner and sticky directories
    // have to be allowed explicitly, while extra names and set-id bits pass unless forbidden. A
    // record with several faults gives one answer: 01777 without the sticky rule reports the
    // group, and with uid 8 it reports the owner even when the rule is set. Links are refused
    // unless the kind asks for one, and then their 0777 mode is ignored.
    const Row rows[] = {
        {"the owner's file", S_IFREG | 0644, 7, 1, any, 0, QEV_TRUST_SOUND},
        {"root's file, root not allowed", S_IFREG | 0644, 0, 1, any, 0, QEV_FAULT_OWNER},
        {"root's file, root allowed", S_IFREG | 0644, 0, 1, any, QEV_RULE_ROOT_TOO, QEV_TRUST_SOUND},
        {"another user's file", S_IFREG | 0644, 8, 1, any, QEV_RULE_ROOT_TOO, QEV_FAULT_OWNER},
        {"a link where none may be", S_IFLNK | 0777, 7, 1, any, 0, QEV_FAULT_SYMLINK},
        {"a link met on the way: its mode means nothing", S_IFLNK | 0777, 7, 1, QEV_TRUST_LINK, 0, QEV_TRUST_SOUND},
        {"another user's link on the way", S_IFLNK | 0777, 8, 1, QEV_TRUST_LINK, QEV_RULE_ROOT_TOO, QEV_FAULT_OWNER},
        {"a directory as a regular file", S_IFDIR | 0755, 7, 2, QEV_TRUST_REGULAR, 0, QEV_FAULT_NOT_REGULAR},
        {"a file as a directory", S_IFREG | 0755, 7, 1, QEV_TRUST_DIRECTORY, 0, QEV_FAULT_NOT_DIRECTORY},
        {"a FIFO as file or directory", S_IFIFO | 0644, 7, 1, QEV_TRUST_FILE_OR_DIRECTORY, 0,
         QEV_FAULT_NOT_FILE_OR_DIRECTORY},
        {"a second name, refused", S_IFREG | 0644, 7, 2, any, QEV_RULE_NO_EXTRA_LINKS, QEV_FAULT_EXTRA_LINKS},
        {"a second name, allowed", S_IFREG | 0644, 7, 2, any, 0, QEV_TRUST_SOUND},
        {"a directory's names are no extra links", S_IFDIR | 0755, 7, 5, any, QEV_RULE_NO_EXTRA_LINKS,
         QEV_TRUST_SOUND},
        {"setuid, refused", S_IFREG | 04755, 7, 1, any, QEV_RULE_NO_SETID, QEV_FAULT_SETID},
        {"setgid directory, refused", S_IFDIR | 02755, 7, 2, any, QEV_RULE_NO_SETID, QEV_FAULT_SETID},
        {"setuid, allowed", S_IFREG | 04755, 7, 1, any, 0, QEV_TRUST_SOUND},
        {"group-writable", S_IFREG | 0664, 7, 1, any, 0, QEV_FAULT_GROUP_WRITABLE},
        {"writable by others", S_IFREG | 0646, 7, 1, any, 0, QEV_FAULT_OTHERS_WRITABLE},
        {"sticky directory writable by all, allowed", S_IFDIR | 01777, 7, 2, any, QEV_RULE_STICKY_OK,
         QEV_TRUST_SOUND},
        {"sticky directory writable by all, not allowed", S_IFDIR | 01777, 7, 2, any, 0, QEV_FAULT_GROUP_WRITABLE},
        {"a sticky file is no sticky directory", S_IFREG | 01666, 7, 1, any, QEV_RULE_STICKY_OK,
         QEV_FAULT_GROUP_WRITABLE},
        {"the sticky exception does not excuse the owner", S_IFDIR | 01777, 8, 2, any, QEV_RULE_STICKY_OK,
         QEV_FAULT_OWNER},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        struct stat st = {};
        st.st_mode = row.mode;
        st.st_uid = row.uid;
        st.st_nlink = row.links;
        EXPECT_EQ(trustfault(&st, row.kind, 7, row.rules), row.fault);
    }
}

// trustopened judges the open descriptor; the name serves only the message, which is why
// "/x/archive.tar.gz" need not exist. The good file and the directory must both return, or the run
// would end before the archive and print another line. Mode 0664 has the group write bit, so the
// third call refuses.
TEST(TrustOpened, ChecksTheOpenObjectAndWritesTheStatusLine)
{
    TempDir tmp;
    writeFile(tmp / "archive.tar.gz", "x", 0664);
    writeFile(tmp / "good.tar.gz", "x", 0644);
    ChildResult r = runInChild([&] {
        useStatusFile(tmp / "status.txt");
        int good = open((tmp / "good.tar.gz").c_str(), O_RDONLY);
        trustopened("launcher", good, "good", QEV_TRUST_REGULAR);
        int dir = open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY);
        trustopened("launcher", dir, "dir", QEV_TRUST_DIRECTORY);
        int fd = open((tmp / "archive.tar.gz").c_str(), O_RDONLY);
        trustopened("launcher", fd, "/x/archive.tar.gz", QEV_TRUST_REGULAR);
    });
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "QEV Error: launcher - /x/archive.tar.gz is writable by its group. Exiting.\n");
    // The status line leaves out the path and the reason; those appear only in the message on
    // stdout.
    EXPECT_EQ(readFile(tmp / "status.txt"), "Error: launcher - installation not trusted.\n");
}
