/*
 * Checks, installs, locks and cleans up unpacked lib64 trees by building real directories in a
 * TempDir and looking at what is left on disk. The functions under test work from open directory
 * descriptors, and where they give a reason, it is compared word for word. makeOldTree and
 * makeStagedTree build the two sides of an installation, installAt puts one in place of the other
 * and expectNewTree judges the result. The cases that need mounts run in a child with its own
 * mount namespace; the child prints one line per finding and the parent compares the whole text.
 */
#include "launcher/install_tree.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "child.h"
#include "files.h"

namespace {

// A staged lib64 tree as a sound archive gives it, then one change; why is
// the offence reported, alternatives split by "|".
struct TreeRow {
    const char *what;
    std::function<void(const std::string &stage)> spoil; // null: left sound
    bool needsRoot;                                      // device nodes, foreign owners
    const char *why;                                     // "" when sound
};

// Each row spoils one thing in the tree that the test below builds, so the names used here
// (cqev64, libqev.so, sub/x.pm) must match the ones made there. A row that spoiled two things
// would make the reported reason depend on the order of the walk.
const TreeRow kTreeRows[] = {
    {"sound tree", nullptr, false, ""},
    {"symbolic link",
     [](const std::string &s) { ASSERT_EQ(symlink("/etc/passwd", (s + "/lib64/sub/l.so").c_str()), 0); }, false,
     "lib64/sub/l.so is a symbolic link"},
    {"FIFO", [](const std::string &s) { ASSERT_EQ(mkfifo((s + "/lib64/f").c_str(), 0644), 0); }, false,
     "lib64/f is neither a regular file nor a directory"},
    {"character device",
     [](const std::string &s) { ASSERT_EQ(mknod((s + "/lib64/mem").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0); },
     true, "lib64/mem is neither a regular file nor a directory"},
    {"setuid program", [](const std::string &s) { ASSERT_EQ(chmod((s + "/lib64/cqev64").c_str(), 04755), 0); }, false,
     "lib64/cqev64 is setuid or setgid"},
    {"setgid directory", [](const std::string &s) { ASSERT_EQ(chmod((s + "/lib64/sub").c_str(), 02755), 0); }, false,
     "lib64/sub is setuid or setgid"},
    {"group-writable file", [](const std::string &s) { ASSERT_EQ(chmod((s + "/lib64/libqev.so").c_str(), 0664), 0); },
     false, "lib64/libqev.so is writable by group or others"},
    {"world-writable top", [](const std::string &s) { ASSERT_EQ(chmod((s + "/lib64").c_str(), 0777), 0); }, false,
     "lib64 is writable by group or others"},
    {"hard link", // either name may come first
     [](const std::string &s) { ASSERT_EQ(link((s + "/lib64/sub/x.pm").c_str(), (s + "/lib64/sub/h").c_str()), 0); },
     false, "lib64/sub/x.pm is a hard link|lib64/sub/h is a hard link"},
    {"foreign owner",
     [](const std::string &s) { ASSERT_EQ(lchown((s + "/lib64/sub/x.pm").c_str(), 65534, 65534), 0); }, true,
     "lib64/sub/x.pm is not owned by root"},
    {"a second folder beside the top", [](const std::string &s) { makeDirs(s + "/bin"); }, false,
     "bin lies outside lib64/"},
    {"top missing", [](const std::string &s) { ASSERT_EQ(system(("rm -rf '" + s + "/lib64'").c_str()), 0); },
     false, "lib64/ is not in the archive"},
    {"top is a file",
     [](const std::string &s) {
         // The directory has to go first: a file cannot be written under a name that a directory
         // still holds.
         ASSERT_EQ(system(("rm -rf '" + s + "/lib64'").c_str()), 0);
         writeFile(s + "/lib64", "x");
     },
     false, "lib64 is not a directory"},
};

// gtest finds this by overload and shows the row's name. Without it a failing row would be printed
// as raw bytes.
void PrintTo(const TreeRow &r, std::ostream *os)
{
    *os << r.what;
}

// Its rows run as the suite "Rows/StagedTree", so the plain TEST further down can use the name
// StagedTree as well.
class StagedTree : public ::testing::TestWithParam<TreeRow> {};

// The check answers 1 for a sound tree and 0 for an offence, and the offence text names the path
// relative to the stage, beginning with the top folder.
TEST_P(StagedTree, OnlyPlainFilesAndFoldersOfTheUserWritableByNoOneElse)
{
    const TreeRow &row = GetParam();
    // Making a device node or giving a file to another owner needs privileges, so without root the
    // row's setup would fail before the check is reached.
    if (row.needsRoot && geteuid() != 0)
        GTEST_SKIP() << "needs root: " << row.what;
    TempDir stage;
    makeDirs(stage / "lib64/sub");
    writeFile(stage / "lib64/cqev64", "x", 0755);
    writeFile(stage / "lib64/libqev.so", "x", 0644);
    writeFile(stage / "lib64/sub/x.pm", "1;\n", 0444);
    // An ASSERT in the lambda returns from the lambda alone. The check below then still runs, on a
    // test already marked as failed.
    if (row.spoil)
        row.spoil(stage.path());
    int fd = open(stage.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    char why[512] = "";
    // An empty reason marks the sound row. For it the text left in why is not looked at.
    const bool sound = row.why[0] == '\0';
    EXPECT_EQ(checkstagedtree(fd, "lib64", why, sizeof why), sound ? 1 : 0) << row.what;
    if (!sound) {
        const std::string expected = row.why;
        // Both names of a hard link have a link count of 2, and whichever the directory yields
        // first is reported. For that row the bar stands at index 29, so the accepted texts are
        // the first 29 characters and everything from index 30 on.
        const size_t bar = expected.find('|');
        if (bar == std::string::npos)
            EXPECT_EQ(std::string(why), expected);
        else
            EXPECT_TRUE(why == expected.substr(0, bar) || why == expected.substr(bar + 1)) << why;
    }
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(Rows, StagedTree, ::testing::ValuesIn(kTreeRows));

// depth directories called "a" below dir/top (top itself counted), made one
// name at a time so that the whole may be longer than PATH_MAX; leaf, when
// given, is created in the deepest one with mode leafMode.
void makeDeep(const std::string &dir, const char *top, int depth, const char *leaf = nullptr,
              unsigned leafMode = 0644)
{
    makeDirs(dir + "/" + top);
    int fd = open((dir + "/" + top).c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // Counting starts at 1 because top is the first level: depth 1 adds nothing, depth 3 gives
    // top/a/a.
    for (int i = 1; i < depth; ++i) {
        ASSERT_EQ(mkdirat(fd, "a", 0755), 0) << i << ": " << strerror(errno);
        // Stepping down by descriptor keeps every path handed to the kernel one name long, so
        // PATH_MAX does not apply to the whole. The parent is closed once its child is open, so at
        // most two descriptors are held at any depth.
        int sub = openat(fd, "a", O_RDONLY | O_DIRECTORY);
        ASSERT_GE(sub, 0);
        close(fd);
        fd = sub;
    }
    if (leaf != nullptr) {
        int f = openat(fd, leaf, O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(f, 0);
        close(f);
        // The mode is set afterwards because the umask would filter one given to openat. The tests
        // need the exact bits, setuid among them.
        ASSERT_EQ(fchmodat(fd, leaf, leafMode, 0), 0);
    }
    close(fd);
}

// The path that makeDeep builds, as the check reports it. It has 5 + 2 * (depth - 1) characters
// for "lib64": 4,083 at depth 2,040, still below PATH_MAX (4,096), and 4,203 at depth 2,100,
// beyond it.
std::string deepPath(const char *top, int depth)
{
    std::string p = top;
    for (int i = 1; i < depth; ++i)
        p += "/a";
    return p;
}

// Far deeper than any stack of frames or descriptors per level would stand;
// the walk itself holds two descriptors.
TEST(StagedTree, DeepTreesAreWalkedWithoutRecursion)
{
    const int kWithinPathMax = 2040; // "lib64/a/.../a/su": 4,088 characters
    struct {
        const char *what;
        int depth;
        const char *leaf;
        unsigned leafMode;
        std::string why; // "" when sound; a trailing "*" matches any prefix
    } cases[] = {
        {"2,040 levels, sound", kWithinPathMax, "so", 0644, ""},
        {"2,040 levels, a setuid program at the bottom", kWithinPathMax, "su", 04755,
         deepPath("lib64", kWithinPathMax) + "/su is setuid or setgid"},
        {"paths beyond PATH_MAX", 2100, nullptr, 0, "*: a path below it is too long"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir stage;
        makeDeep(stage.path(), "lib64", c.depth, c.leaf, c.leafMode);
        int fd = open(stage.path().c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        // The reason repeats a path of about 4,000 characters and adds words to it, so the buffer
        // must be larger than PATH_MAX or the exact comparison would meet a cut text.
        char why[PATH_MAX + 64] = "";
        EXPECT_EQ(checkstagedtree(fd, "lib64", why, sizeof why), c.why.empty() ? 1 : 0);
        const std::string got = why;
        // Compares the end of the text with the part after the "*". The size test must come first:
        // with a shorter text the subtraction would wrap around and compare would throw. On
        // failure the last 80 characters are shown, since the path before them is thousands long.
        if (!c.why.empty() && c.why[0] == '*')
            EXPECT_TRUE(got.size() >= c.why.size() - 1 &&
                        got.compare(got.size() - (c.why.size() - 1), std::string::npos, c.why.substr(1)) == 0)
                << got.substr(got.size() > 80 ? got.size() - 80 : 0);
        else
            EXPECT_EQ(got, c.why);
        close(fd);
    }
}

// What removal must take away, and what lies outside that it must leave.
TEST(RemoveTree, TakesTheWholeTreeNeverThroughALink)
{
    TempDir dir;
    makeDirs(dir / "outside");
    // The file by which every case is judged: a removal that went through a link would delete or
    // change it.
    writeFile(dir / "outside/precious", "keep\n");
    struct {
        const char *what;
        std::function<void(const std::string &root)> make; // root: dir/victim, to be removed
    } cases[] = {
        {"a plain file", [](const std::string &r) { writeFile(r, "x"); }},
        {"a link to a directory outside",
         [&](const std::string &r) { ASSERT_EQ(symlink((dir / "outside").c_str(), r.c_str()), 0); }},
        {"links inside to the outside, read-only folders",
         [&](const std::string &r) {
             // Contents and links are made before the modes are taken away, and the inner folder
             // is closed before the outer one. In the reverse order a user other than root could
             // not create the entries. That user also cannot unlink f until sub is writable again,
             // so the removal has to see to that.
             makeDirs(r + "/ro/sub");
             writeFile(r + "/ro/sub/f", "x", 0444);
             ASSERT_EQ(symlink((dir / "outside").c_str(), (r + "/ro/out").c_str()), 0);
             ASSERT_EQ(symlink((dir / "outside/precious").c_str(), (r + "/file").c_str()), 0);
             ASSERT_EQ(chmod((r + "/ro/sub").c_str(), 0555), 0);
             ASSERT_EQ(chmod((r + "/ro").c_str(), 0500), 0);
         }},
        {"3,000 levels, beyond PATH_MAX",
         [&](const std::string &r) {
             // makeDeep wants the parent and the name apart, so "victim" is cut from the path. At
             // 3,000 levels the path has 6 + 2 * 2,999 = 6,004 characters, too long for any single
             // call.
             const std::string name = r.substr(r.rfind('/') + 1);
             makeDeep(dir.path(), name.c_str(), 3000, "f");
         }},
        {"a FIFO and a device among files",
         [](const std::string &r) {
             makeDirs(r + "/d");
             // Nobody writes to this FIFO, so a removal that opened it for reading in the ordinary
             // way would wait here and the test would hang.
             ASSERT_EQ(mkfifo((r + "/d/fifo").c_str(), 0644), 0);
             writeFile(r + "/d/f", "x");
         }},
    };
    int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        c.make(dir / "victim");
        removetree(fd, "victim");
        struct stat st;
        // lstat, because a leftover link to outside must count as left behind; stat would look at
        // its target. The name also has to be free again for the next case.
        EXPECT_NE(lstat((dir / "victim").c_str(), &st), 0) << "left behind";
        EXPECT_EQ(readFile(dir / "outside/precious"), "keep\n");
    }
    close(fd);
}

// Entries are chosen by the start of their name. The plain file with the prefix goes along with
// the folder, while ".cqev-unpac", one letter and a dash short of it, stays.
TEST(RemoveStaleStages, OnlyStagingDirectoriesGo)
{
    TempDir inst;
    makeDirs(inst / ".cqev-unpack-Ab12Cd/lib64/sub");
    writeFile(inst / ".cqev-unpack-Ab12Cd/lib64/sub/x.so", "x", 0444);
    writeFile(inst / ".cqev-unpack-file", "x");
    makeDirs(inst / "lib64");
    makeDirs(inst / ".cqev-unpac");
    int fd = open(inst.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    removestalestages(fd);
    close(fd);
    EXPECT_FALSE(fileExists(inst / ".cqev-unpack-Ab12Cd"));
    EXPECT_FALSE(fileExists(inst / ".cqev-unpack-file"));
    EXPECT_TRUE(fileExists(inst / "lib64"));
    EXPECT_TRUE(fileExists(inst / ".cqev-unpac"));
}

TEST(LockInstallation, ExclusiveUntilItsDescriptorCloses)
{
    TempDir inst;
    int instfd = open(inst.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(instfd, 0);
    const char *why = "unset";
    int lock = lockinstallation(instfd, &why);
    ASSERT_GE(lock, 0) << why;
    EXPECT_EQ(fcntl(lock, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << "the wrapper must not inherit it";
    struct stat st;
    ASSERT_EQ(stat((inst / ".cqev-remote.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // A second open gives a lock holder of its own, even within one process, because flock belongs
    // to the open file and not to the process. A dup of lock would share the lock and prove
    // nothing.
    int other = open((inst / ".cqev-remote.lock").c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    close(lock);
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);

    // Things planted under the lock's name before it is opened. The first text is the C library's
    // for ELOOP, the second the launcher's own.
    struct {
        const char *what;
        std::function<void()> plant;
        const char *why;
    } refused[] = {
        {"a link", [&] { ASSERT_EQ(symlink("/etc/passwd", (inst / ".cqev-remote.lock").c_str()), 0); },
         "Too many levels of symbolic links"},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo((inst / ".cqev-remote.lock").c_str(), 0600), 0); },
         "not a regular file"},
    };
    for (const auto &r : refused) {
        // Clears what the step before left: first the real lock file, then the planted link.
        // unlink takes the link itself, not /etc/passwd.
        unlink((inst / ".cqev-remote.lock").c_str());
        r.plant();
        // Reset so that the text of the round before cannot satisfy the comparison.
        why = nullptr;
        EXPECT_EQ(lockinstallation(instfd, &why), -1) << r.what;
        EXPECT_STREQ(why, r.why) << r.what;
    }
    close(instfd);
}

// An old lib64 tree below inst, with a link out of it.
void makeOldTree(const std::string &inst)
{
    // The "old" folder exists in this tree alone, so finding it later shows that the old tree was
    // merged with the new one instead of replaced. cqev64 exists in both and tells them apart by
    // its content.
    makeDirs(inst + "/lib64/old/deeper");
    writeFile(inst + "/lib64/old/deeper/gone.so", "old");
    writeFile(inst + "/lib64/cqev64", "old");
    makeDirs(inst + "/outside");
    writeFile(inst + "/outside/precious", "keep\n");
    ASSERT_EQ(symlink((inst + "/outside").c_str(), (inst + "/lib64/out").c_str()), 0);
    // Differs on purpose from the staged tree's 0755, so that expectNewTree notices when an old
    // directory was filled but kept its old mode.
    ASSERT_EQ(chmod((inst + "/lib64").c_str(), 0700), 0);
}

// The checked new tree in inst's staging directory; returns the latter.
std::string makeStagedTree(const std::string &inst)
{
    // The stage lies inside the installation and so on its file system, which a rename between the
    // two requires.
    const std::string stage = inst + "/.cqev-unpack-test";
    makeDirs(stage + "/lib64/new");
    writeFile(stage + "/lib64/new/fresh.so", "new");
    writeFile(stage + "/lib64/cqev64", "new", 0755);
    // EXPECT and not ASSERT, since ASSERT returns without a value and cannot stand in a function
    // that returns one.
    EXPECT_EQ(chmod((stage + "/lib64").c_str(), 0755), 0);
    return stage;
}

// Returns what installstagedtree returned, or -99 when a directory could not be opened, a value
// none of the tests expects. errno is carried over the two closes because callers print it.
int installAt(const std::string &inst, const std::string &stage)
{
    int instfd = open(inst.c_str(), O_RDONLY | O_DIRECTORY);
    int stagefd = open(stage.c_str(), O_RDONLY | O_DIRECTORY);
    int r = instfd >= 0 && stagefd >= 0 ? installstagedtree(instfd, stagefd, "lib64") : -99;
    const int err = errno;
    close(instfd);
    close(stagefd);
    errno = err;
    return r;
}

// The installed tree is the new one, whole, and nothing outside it changed.
void expectNewTree(const std::string &inst)
{
    EXPECT_EQ(readFile(inst + "/lib64/cqev64"), "new");
    EXPECT_EQ(readFile(inst + "/lib64/new/fresh.so"), "new");
    EXPECT_FALSE(fileExists(inst + "/lib64/old"));
    struct stat st;
    // lstat again: the old link must itself be gone, whatever it points to.
    EXPECT_NE(lstat((inst + "/lib64/out").c_str(), &st), 0);
    ASSERT_EQ(stat((inst + "/lib64").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "the new tree's mode";
    // Only makeOldTree makes this folder, so the first start has none to compare. Where it exists,
    // clearing the old tree must not have gone through the link "out".
    if (fileExists(inst + "/outside")) {
        EXPECT_EQ(readFile(inst + "/outside/precious"), "keep\n");
    }
}

TEST(InstallStagedTree, ExchangesWhereItCanAndMovesOnTheFirstStart)
{
    for (bool withOld : {true, false}) {
        SCOPED_TRACE(withOld ? "exchange" : "first start");
        TempDir inst;
        if (withOld)
            makeOldTree(inst.path());
        const std::string stage = makeStagedTree(inst.path());
        ASSERT_EQ(installAt(inst.path(), stage), QEV_TREE_INSTALLED) << strerror(errno);
        expectNewTree(inst.path());
        // After an exchange the old tree has taken the new one's place in the stage, so its file
        // is found there. On a first start nothing was there to swap, and the stage holds no such
        // file.
        EXPECT_EQ(fileExists(stage + "/lib64/old/deeper/gone.so"), withOld) << "the old tree lies aside";
    }
}

// In a child of its own mount namespace: an overlay at base/merged over
// base/lower, with upper and work directories below base; 0 when mounted.
int mountOverlay(const std::string &base)
{
    // Callers fill lower before they call this, so that folder may exist already. It must be
    // filled first because a lower layer is not to be changed while an overlay is mounted over it.
    for (const char *d : {"lower", "upper", "work", "merged"})
        makeDirs(base + "/" + d);
    const std::string dirs =
        "lowerdir=" + base + "/lower,upperdir=" + base + "/upper,workdir=" + base + "/work";
    // Without redirect_dir a lower directory cannot be renamed (EXDEV):
    // what an image's unpacked tree meets where the kernel does not redirect.
    if (mount("overlay", (base + "/merged").c_str(), "overlay", 0, (dirs + ",redirect_dir=off").c_str()) == 0)
        return 0;
    // Second try without the option, for a kernel that refuses to mount with it.
    return mount("overlay", (base + "/merged").c_str(), "overlay", 0, dirs.c_str());
}

// The old tree in an overlay's lower layer cannot be renamed: it is replaced
// in place. A mount below the old tree makes that fail midway; the next
// start, with the mount gone, replaces it whole. A tree that is a mount
// point itself is left as it is.
TEST(InstallStagedTree, ReplacesInPlaceWhereTheTreeCannotBeRenamed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a private mount namespace";
    // A child tries it first, because a successful unshare would move the test process itself into
    // a new namespace for the rest of the run.
    ChildResult probe = runInChild([] { _exit(unshare(CLONE_NEWNS) == 0 ? 0 : 1); });
    if (probe.exitStatus != 0)
        GTEST_SKIP() << "no private mount namespace here (unshare -m)";
    ChildResult r = runInChild([] {
        // The mounts are made private all the way down; with shared propagation those made below
        // would also appear outside the child.
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            printf("setup=%s\n", strerror(errno));
            return;
        }
        {
            // Each block has its own TempDir and unmounts before it ends, since a directory with
            // something mounted on it cannot be removed.
            TempDir base;
            makeOldTree(base / "lower");
            if (mountOverlay(base.path()) != 0) {
                printf("no-overlay=%s\n", strerror(errno));
                return;
            }
            const std::string inst = base / "merged";
            // The inode number tells the two ways apart: a rename would put another directory at
            // lib64, while replacing in place keeps the old one and changes what is in it.
            struct stat before, after;
            if (stat((inst + "/lib64").c_str(), &before) != 0)
                return;
            const std::string stage = makeStagedTree(inst);
            printf("whole=%d\n", installAt(inst, stage));
            if (stat((inst + "/lib64").c_str(), &after) == 0)
                printf("same-directory=%d\n", before.st_ino == after.st_ino);
            // A failed EXPECT in here prints to the child's standard output, and that alone breaks
            // the exact comparison at the end.
            expectNewTree(inst);
            // Read from below the overlay: its changes go to the upper layer, so the original must
            // still be whole.
            printf("lower-untouched=%d\n", readFile(base / "lower/lib64/old/deeper/gone.so") == "old");
            (void)umount(inst.c_str());
        }
        {
            TempDir base;
            makeOldTree(base / "lower");
            if (mountOverlay(base.path()) != 0)
                return;
            const std::string inst = base / "merged";
            const std::string busy = inst + "/lib64/old/deeper";
            // Bound onto itself, the folder becomes a mount point with the same content. It cannot
            // be removed while mounted, which stops the clearing of the old tree with EBUSY after
            // it has begun.
            if (mount(busy.c_str(), busy.c_str(), nullptr, MS_BIND, nullptr) != 0) {
                printf("setup=%s\n", strerror(errno));
                return;
            }
            const std::string stage = makeStagedTree(inst);
            // Kept in a variable because the order in which arguments are evaluated is open:
            // inside the printf, strerror(errno) might run before the call.
            const int half = installAt(inst, stage);
            printf("half=%d errno=%s\n", half, strerror(errno));
            printf("staged-kept=%d\n", fileExists(stage + "/lib64/new/fresh.so"));
            (void)umount(busy.c_str());
            // The same stage is used again, which works because the failed attempt left the new
            // files in it.
            printf("again=%d\n", installAt(inst, stage));
            expectNewTree(inst);
            (void)umount(inst.c_str());
        }
        {
            TempDir inst;
            makeOldTree(inst.path());
            const std::string top = inst / "lib64";
            if (mount(top.c_str(), top.c_str(), nullptr, MS_BIND, nullptr) != 0) {
                printf("setup=%s\n", strerror(errno));
                return;
            }
            const std::string stage = makeStagedTree(inst.path());
            // Here lib64 itself is the mount point, so it can be neither renamed nor taken away.
            // The result is 0 with the old tree intact, unlike the -1 of the attempt that stopped
            // midway.
            const int kept = installAt(inst.path(), stage);
            printf("mount-point=%d errno=%s old=%d\n", kept, strerror(errno),
                   readFile(top + "/old/deeper/gone.so") == "old");
            (void)umount(top.c_str());
        }
    });
    // Must come before the comparison: without overlay support the child returns early and its
    // text could not match.
    if (r.out.find("no-overlay=") != std::string::npos)
        GTEST_SKIP() << "no overlay mounts here: " << r.out;
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "whole=1\nsame-directory=1\nlower-untouched=1\n"
                     "half=-1 errno=Device or resource busy\nstaged-kept=1\nagain=1\n"
                     "mount-point=0 errno=Device or resource busy old=1\n")
        << r.err;
}

} // namespace
