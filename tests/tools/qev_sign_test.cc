// qev-sign, run as the packager runs it.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "build_settings.h"
#include "child.h"
#include "common/filesig.h"
#include "common/sig_origin.h"
#include "common/sweep_select.h"
#include "files.h"
#include "origin.h"
#include "oracle.h"

namespace {

// Runs the built qev-sign with a small fixed environment. LC_ALL=C keeps system messages such as
// "No such file or directory" in the wording the tests compare. Tests that need another stdin or a
// wrapping shell fill in a ProgramRun themselves.
ChildResult qevSign(const std::vector<std::string> &args, bool unprivileged = false)
{
    ProgramRun run;
    run.argv = {QEV_TEST_QEV_SIGN};
    run.argv.insert(run.argv.end(), args.begin(), args.end());
    run.env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
    run.unprivileged = unprivileged;
    return runProgram(run);
}

// The expected output for rels, one HMAC line a file. Nothing is sorted here, so callers must pass
// the names in the byte order of their paths.
std::string records(const std::string &root, const std::vector<std::string> &rels)
{
    std::string out;
    for (const std::string &rel : rels)
        out += oracleFileHmac(installKeyText(), root + "/" + rel) + "\n";
    return out;
}

// A small installation tree with one of each kind of entry; returns the
// files signed (every regular file, every link through its target, as the
// start-up sweep verifies them), in byte order of their paths.
std::vector<std::string> makeTree(const std::string &root, const std::string &outside)
{
    makeDirs(root + "/bin");
    makeDirs(root + "/lib64");
    makeDirs(root + "/.sources");
    writeFile(root + "/A.pm", "package A;\n1;\n");
    writeFile(root + "/empty.pm", "");
    writeFile(root + "/bin/script.pl~", "#!/usr/bin/perl\nprint 1;\n");
    writeFile(root + "/bin/Mod.pmc", "compiled module");
    // The length is given because the content holds a NUL byte, which would otherwise end the
    // string. The literal is split after \x7f because the following E would be read as another hex
    // digit; the encrypted file below splits its literal before "encrypted" for the same reason.
    writeFile(root + "/lib64/libx.so.1", std::string("\x7f" "ELF\0\1\2\3", 8));
    writeFile(root + "/.sources/data", "below a directory named .sources");
    writeFile(root + "/notes.txt", "not signed");
    writeFile(root + "/bin/Enc.pm", std::string(QEV_ENCRYPTED_HEADER) + "\n\x93\x11" "encrypted");
    // The sweep verifies a selected link through its target: signed as that.
    writeFile(outside + "/Target.pm", "reached only through a link");
    writeFile(outside + "/notes", "a link that is not selected");
    makeDirs(outside + "/dir");
    // The links cover three outcomes. Link.pm and bin/notes.txt lead to regular files and are in
    // the returned list. lib64/dir.so leads to a directory and is not, so a linked directory met
    // during the walk adds no record.
    if (symlink((outside + "/Target.pm").c_str(), (root + "/bin/Link.pm").c_str()) != 0 ||
        symlink((outside + "/notes").c_str(), (root + "/bin/notes.txt").c_str()) != 0 ||
        symlink((outside + "/dir").c_str(), (root + "/lib64/dir.so").c_str()) != 0)
        throw std::runtime_error("symlink failed");
    // Byte order puts '.' before capitals and capitals before small letters, hence .sources/data,
    // then A.pm, then bin, and Mod.pmc before notes.txt. Another file in the tree needs its place
    // here and also changes the total that the verify test expects.
    return {".sources/data", "A.pm", "bin/Enc.pm", "bin/Link.pm", "bin/Mod.pmc", "bin/notes.txt",
            "bin/script.pl~", "empty.pm", "lib64/libx.so.1", "notes.txt"};
}

// Names in dir that begin with the nine characters ".qev-sign", the tool's temporary files. A
// directory that cannot be opened gives an empty list too, so pass one that is known to exist.
std::vector<std::string> leftovers(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return names;
    while (const struct dirent *e = readdir(d))
        if (strncmp(e->d_name, ".qev-sign", 9) == 0)
            names.push_back(e->d_name);
    closedir(d);
    return names;
}

} // namespace

// Comparing the whole output catches a missing, extra or misplaced record alike. The expected
// HMACs come from Python, so a mistake in the tool's hashing cannot cancel itself out.
TEST(QevSign, SignsWhatTheSweepVerifiesInPathOrder)
{
    TempDir dir, outside;
    std::string root = dir / "inst";
    std::vector<std::string> selected = makeTree(root, outside.path());
    ChildResult r = qevSign({root});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, records(root, selected));
}

TEST(QevSign, OutputFileIsReplacedWholeAndStable)
{
    TempDir dir, outside;
    std::string root = dir / "inst";
    std::vector<std::string> selected = makeTree(root, outside.path());
    std::string sig = dir / "qev.sig";
    // The child inherits the umask, so it is fixed here to make the mode checked below independent
    // of the caller's. It is put back before the first ASSERT, which would leave the test on
    // failure and let the changed umask reach later tests.
    mode_t old = umask(022);
    ChildResult first = qevSign({"-o", sig, root});
    umask(old);
    ASSERT_EQ(first.exitStatus, 0) << first.err;
    EXPECT_EQ(first.out, "");
    const std::string content = readFile(sig);
    EXPECT_EQ(content, records(root, selected));
    struct stat st;
    ASSERT_EQ(stat(sig.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u); // readable for an unprivileged run

    ChildResult again = qevSign({"-o", sig, root});
    ASSERT_EQ(again.exitStatus, 0) << again.err;
    EXPECT_EQ(readFile(sig), content); // byte-identical
    EXPECT_TRUE(leftovers(dir.path()).empty());

    // A failed run leaves the earlier file as it was, and no temporary file.
    ChildResult failed = qevSign({"-o", sig, root, dir / "missing"});
    // The tree alone would have signed well, so this shows that one bad path fails the whole run
    // instead of giving a shorter list.
    EXPECT_EQ(failed.exitStatus, 1);
    EXPECT_EQ(readFile(sig), content);
    EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(QevSign, NamedFilesAreSignedWhateverTheirName)
{
    TempDir dir, outside;
    std::string root = dir / "inst";
    std::vector<std::string> selected = makeTree(root, outside.path());
    ChildResult r = qevSign({root + "/notes.txt", root + "/bin/Enc.pm"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    // The files were named in the opposite order on the command line: the records follow the
    // paths, not the arguments.
    EXPECT_EQ(r.out, records(root, {"bin/Enc.pm", "notes.txt"}));

    // A file met twice is signed once; a linked directory named on the command line is walked.
    ASSERT_EQ(symlink(root.c_str(), (dir / "link").c_str()), 0);
    ChildResult both = qevSign({root, root + "/A.pm"});
    EXPECT_EQ(both.out, records(root, selected));
    // A record holds only an HMAC and no path, so walking the tree through the link must give the
    // same bytes as walking it directly.
    ChildResult linked = qevSign({dir / "link"});
    EXPECT_EQ(linked.exitStatus, 0) << linked.err;
    EXPECT_EQ(linked.out, records(root, selected));
}

// Many files hashed on all cores still come out in path order.
TEST(QevSign, ManyFilesInStableOrder)
{
    TempDir dir;
    std::vector<std::string> paths;
    for (int d = 0; d < 6; ++d) {
        std::string sub = dir / ("m" + std::to_string(d) + ".so");
        makeDirs(sub);
        for (int f = 0; f < 50; ++f) {
            std::string p = sub + "/f" + std::to_string(f);
            // The length f * 97 + d is different for each file, since d stays below 97: m0.so/f0
            // is empty and m5.so/f49 has 4758 bytes. With no two contents alike, swapped records
            // show up in the comparison.
            writeFile(p, std::string(static_cast<size_t>(f * 97 + d), static_cast<char>('a' + f % 26)));
            paths.push_back(p);
        }
    }
    // The order is by bytes, not by number: f10 comes before f2.
    std::sort(paths.begin(), paths.end());
    std::string key = installKeyText();
    std::string expected;
    for (const std::string &p : paths) {
        unsigned char sig[32];
        // The expected values for these 300 files come from the project's own hashing function,
        // called in the test process, instead of one python3 process a file. This test is
        // therefore about order; the HMAC values are checked against Python in the others.
        ASSERT_EQ(getfilesignix("wrapper", p.c_str(), key.c_str(), sig), 1);
        char hex[65];
        // Each call writes two digits and a terminating NUL that the next call overwrites. The
        // last NUL lands at index 64, which is why hex has 65 bytes.
        for (int i = 0; i < 32; ++i)
            snprintf(hex + 2 * i, 3, "%02x", sig[i]);
        expected += std::string(hex, 64) + "\n";
    }
    ChildResult r = qevSign({dir.path()});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, expected);
}

TEST(QevSign, VerifyListsEveryFileNotListed)
{
    TempDir dir, outside;
    std::string root = dir / "inst";
    makeTree(root, outside.path());
    std::string sig = dir / "qev.sig";
    // The signature file lies beside the tree, not in it, so the later walks of root do not count
    // it. With -k the packager's signature is written next to it.
    ASSERT_EQ(qevSign({"-o", sig, "-k", testKeyFile("packager", ".key"), root}).exitStatus, 0);

    ChildResult clean = qevSign({"--verify", sig, root});
    EXPECT_EQ(clean.exitStatus, 0) << clean.err;
    EXPECT_EQ(clean.out, "");
    EXPECT_EQ(clean.err, "");

    writeFile(root + "/A.pm", "package A;\n2;\n"); // tampered
    writeFile(root + "/bin/New.pm", "package New;\n"); // never signed
    writeFile(root + "/new-notes.txt", "whatever its name");
    ChildResult r = qevSign({"--verify", sig, root});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, root + "/A.pm\n" + root + "/bin/New.pm\n" + root + "/new-notes.txt\n");
    // The total is the ten files of makeTree plus New.pm and new-notes.txt. The three not listed
    // are those two and the changed A.pm. Paths go to standard output and the summary to standard
    // error, so the list can be used on its own.
    EXPECT_EQ(r.err, "qev-sign: 3 of 12 files not listed in " + sig + "\n");
}

TEST(QevSign, VerifyChecksAPackagersFileWhereverItLies)
{
    // The installation's trust rules are the chain's, not the tool's: a
    // packager's qev.sig writable by its group is checked all the same.
    TempDir dir, outside;
    std::string root = dir / "inst";
    makeTree(root, outside.path());
    std::string sig = dir / "qev.sig";
    ASSERT_EQ(qevSign({"-o", sig, "-k", testKeyFile("packager", ".key"), root}).exitStatus, 0);
    // The mode is changed after signing. Records and signature cover bytes only, so both still
    // match, and group write permission is the one thing that could make the run fail.
    ASSERT_EQ(chmod(sig.c_str(), 0664), 0);
    ChildResult r = qevSign({"--verify", sig, root});
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST(QevSign, VerifyRefusesABadSignatureFile)
{
    TempDir dir;
    writeFile(dir / "Mod.pm", "package Mod;\n");
    // A well-formed record is 64 digits and a newline, 65 bytes. This one matches no file, but it
    // puts the fault into record 2 and so shows that the tool counts records. The carriage return
    // case has the full 65 bytes and fails on its last byte, not on its length.
    const std::string good = std::string(64, 'a') + "\n";
    struct {
        const char *name;
        std::string content; // empty name: do not create
        bool create;
        const char *says;
    } cases[] = {
        {"missing", "", false, "cannot read signature file"},
        {"short last record", good + std::string(64, 'a'), true, "record 2 is short"},
        {"uppercase digits", good + std::string(64, 'A') + "\n", true, "record 2 is not 64 lowercase"},
        {"carriage return", std::string(64, 'a') + "\r", true, "record 1 is not 64 lowercase"},
    };
    for (const auto &c : cases) {
        std::string sig = dir / "qev.sig";
        // Removes the file of the case before; on the first round there is none and the failure is
        // ignored. writeFile signs malformed content as well when the build has test keys, so what
        // is wrong in these cases is the records and not the packager's signature.
        unlink(sig.c_str());
        if (c.create)
            writeFile(sig, c.content);
        ChildResult r = qevSign({"--verify", sig, dir / "Mod.pm"});
        EXPECT_EQ(r.exitStatus, 1) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_NE(r.err.find("qev-sign: "), std::string::npos) << c.name;
        EXPECT_NE(r.err.find(sig), std::string::npos) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
    }
    // A directory can be opened for reading although it cannot be read as a file. The test asks
    // only that the run fails and names the path, not for a certain wording.
    makeDirs(dir / "sigdir");
    ChildResult r = qevSign({"--verify", dir / "sigdir", dir / "Mod.pm"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find(dir / "sigdir"), std::string::npos) << r.err;
}

TEST(QevSign, VerifyAgainstAnotherBuildsSignatureFileSaysSo)
{
    // Records under another key: every file is missing, which is what a
    // qev.sig of another build looks like.
    TempDir dir;
    writeFile(dir / "A.pm", "package A;\n1;\n");
    writeFile(dir / "B.pm", "package B;\n1;\n");
    std::string sig = dir / "qev.sig";
    // The key text comes out as "10131215" eight times over: well formed, but not this build's, so
    // the records below have the right shape and match nothing.
    std::string other = oracleKeyText(std::string(64, '1').c_str(), 0x01020304u);
    writeFile(sig, oracleFileHmac(other, dir / "A.pm") + "\n" + oracleFileHmac(other, dir / "B.pm") + "\n");
    ChildResult r = qevSign({"--verify", sig, dir / "A.pm", dir / "B.pm"});
    EXPECT_EQ(r.exitStatus, 1);
    // The newline is passed as part of the name. Since / binds tighter than +, this is the path of
    // A.pm with its newline, followed by that of B.pm with its own.
    EXPECT_EQ(r.out, dir / "A.pm\n" + dir / "B.pm\n");
    EXPECT_EQ(r.err, "qev-sign: 2 of 2 files not listed in " + sig + "\n"
                     "qev-sign: none of the files matches: " + sig + " was probably signed by another build "
                     "(this qev-sign has build fingerprint " QEV_BUILD_FINGERPRINT ")\n");

    // One file of this build's is enough to rule that out.
    writeFile(sig, readFile(sig) + oracleFileHmac(installKeyText(), dir / "B.pm") + "\n");
    // The file now holds three records, two under the other key and one that matches B.pm. Only
    // A.pm stays unlisted, and comparing the whole of standard error proves that the hint about
    // another build is gone.
    r = qevSign({"--verify", sig, dir / "A.pm", dir / "B.pm"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, "qev-sign: 1 of 2 files not listed in " + sig + "\n");
}

TEST(QevSign, HelpAndUsageErrors)
{
    for (const char *opt : {"--help", "-h"}) {
        ChildResult help = qevSign({opt});
        EXPECT_EQ(help.exitStatus, 0) << opt;
        // Searching backwards from position 0 can match only at the very start, so a result of 0
        // means the help begins with this text. What follows it is left open.
        EXPECT_EQ(help.out.rfind("Usage: qev-sign [-o FILE [-k KEY]] PATH...\n"
                                 "       qev-sign --verify SIGFILE PATH...\n",
                                 0),
                  0u)
            << help.out;
        EXPECT_EQ(help.err, "") << opt;
    }
    ChildResult version = qevSign({"--version"});
    EXPECT_EQ(version.exitStatus, 0);
    // The second line depends on whether the build has trusted packager keys, so the expected text
    // is chosen by the same constant and the test holds for both kinds of build.
    EXPECT_EQ(version.out, "qev-sign " QEV_PROJECT_VERSION " (build fingerprint " QEV_BUILD_FINGERPRINT ")\n" +
                               std::string(QEV_TRUSTED_KEY_COUNT > 0
                                               ? "qev.sig signatures: checked against the build's trusted "
                                                 "packager keys\n"
                                               : "qev.sig signatures: not checked: this build trusts no "
                                                 "packager key (unsigned)\n"));
    EXPECT_EQ(version.err, "");

    // Command lines that are wrong in themselves: operands or option values left out, unknown
    // options, an empty output name, a repeated -o, modes that exclude each other, and -k without
    // anything to sign or --sign without a key. Status 2 sets them apart from status 1, which the
    // other tests expect when a file is the trouble.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"-o"},
        {"-o", "out.sig"},
        {"--verify"},
        {"--verify", "qev.sig"},
        {"-x", "dir"},
        {"--output=x", "dir"},
        {"-o", "", "dir"},
        {"-o", "a", "-o", "b", "dir"},
        {"-o", "a", "--verify", "b", "dir"},
        {"-k", "key", "dir"},
        {"--sign", "qev.sig"},
        {"-k", "key", "--sign"},
        {"-k", "key", "-o", "a", "--sign", "qev.sig"},
        {"--make-key"},
        {"--make-key", "k", "dir"},
        {"--make-key", "k", "-o", "a"},
    };
    for (const std::vector<std::string> &args : bad) {
        // The brackets keep empty arguments visible in a failure message: the case with an empty
        // output name shows as [-o][][dir].
        std::string shown;
        for (const std::string &a : args)
            shown += "[" + a + "]";
        ChildResult r = qevSign(args);
        EXPECT_EQ(r.exitStatus, 2) << shown;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_EQ(r.err.rfind("qev-sign: ", 0), 0u) << shown << r.err;
        EXPECT_NE(r.err.find("Try 'qev-sign --help' for more information.\n"), std::string::npos) << shown;
    }
}

TEST(QevSign, UnreadablePathIsNamed)
{
    TempDir dir;
    ChildResult r = qevSign({dir / "missing"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "");
    // The whole message is compared, including the system's error text, which relies on the C
    // locale that qevSign sets.
    EXPECT_EQ(r.err, "qev-sign: cannot read " + (dir / "missing") + ": No such file or directory\n");

    ChildResult dev = qevSign({"/dev/null"});
    EXPECT_EQ(dev.exitStatus, 1);
    EXPECT_EQ(dev.err, "qev-sign: /dev/null: not a regular file or directory\n");

    // A FIFO named like a module would hang the sweep; it is refused, not opened.
    makeDirs(dir / "t");
    ASSERT_EQ(mkfifo((dir / "t/Pipe.pm").c_str(), 0644), 0);
    // Opening a FIFO for reading waits until a writer comes, and none does here. If the tool
    // opened it, this call would hang instead of failing an expectation.
    ChildResult fifo = qevSign({dir / "t"});
    EXPECT_EQ(fifo.exitStatus, 1);
    EXPECT_NE(fifo.err.find(dir / "t/Pipe.pm"), std::string::npos) << fifo.err;

    // Selected links the same way: the sweep would open what they point to.
    struct {
        const char *name;
        std::string target;
        std::string says; // after the path
    } links[] = {
        {"Zero.pm", "/dev/zero", ": not a regular file, but the sweep would verify it\n"},
        {"Pipe.pm", dir / "t/Pipe.pm", ": not a regular file, but the sweep would verify it\n"},
        {"gone.so", dir / "nowhere", ": No such file or directory\n"},
    };
    // Each link gets a directory of its own, such as l-Zero.pm, so the error of one case cannot
    // stand in for another's. The second link needs the FIFO made above, and the third points to a
    // name that was never created.
    for (const auto &l : links) {
        std::string root = dir / (std::string("l-") + l.name);
        makeDirs(root);
        ASSERT_EQ(symlink(l.target.c_str(), (root + "/" + l.name).c_str()), 0);
        ChildResult linked = qevSign({root});
        EXPECT_EQ(linked.exitStatus, 1) << l.name;
        EXPECT_EQ(linked.out, "") << l.name;
        EXPECT_NE(linked.err.find(root + "/" + l.name + l.says), std::string::npos) << l.name << ": " << linked.err;
    }
}

TEST(QevSign, UnreadableForThePackager)
{
    // Root may read files whatever their mode, so the denials below appear only when the tool runs
    // as the unprivileged user. That user can still reach the tree because TempDir and makeDirs
    // use mode 0755.
    if (!canDropPrivileges())
        GTEST_SKIP() << "needs root to test as an unprivileged user";
    TempDir dir;
    struct {
        const char *name;
        const char *says; // after the path
    } cases[] = {
        {"Locked.pm", ": Permission denied\n"},
        {"locked.so", ": Permission denied\n"},
        {"closed", ": Permission denied\n"},
    };
    for (const auto &c : cases) {
        std::string root = dir / (std::string("t-") + c.name);
        makeDirs(root);
        // A readable file stands beside the locked one in each case. The empty output expected
        // below shows that no record is printed when another file of the same run fails.
        writeFile(root + "/Fine.pm", "package Fine;\n");
        std::string path = root + "/" + c.name;
        if (std::string(c.name) == "closed") {
            makeDirs(path);
            writeFile(path + "/In.pm", "package In;\n");
            // The mode is taken away only after In.pm has been written. A directory that cannot be
            // listed must be reported by its own path, since the files in it stay unknown to the
            // tool. TempDir gives the access back when it removes the tree.
            chmod(path.c_str(), 0);
        } else {
            writeFile(path, "x", 0);
        }
        ChildResult r = qevSign({root}, true);
        EXPECT_EQ(r.exitStatus, 1) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_NE(r.err.find(path + c.says), std::string::npos) << c.name << ": " << r.err;
    }
}

TEST(QevSign, EmptyTreeGivesAnEmptyFileWithAWarning)
{
    TempDir dir;
    makeDirs(dir / "t/empty");
    // The tree holds one empty directory and no file. That is not an error: the status is 0 and
    // the output file is created empty, so the warning on standard error is the only sign that
    // nothing was signed.
    ChildResult r = qevSign({"-o", dir / "qev.sig", dir / "t"});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(readFile(dir / "qev.sig"), "");
    EXPECT_NE(r.err.find("warning"), std::string::npos) << r.err;
}

TEST(QevSign, SignsFilesOnEveryFileSystemBelowTheRoot)
{
    // A tmpfs mounted below the tree, and an overlay whose files report
    // another device than its directories: their files are signed too.
    if (getuid() != 0)
        GTEST_SKIP() << "mounting, even in a private mount namespace, needs root";
    TempDir dir;
    const std::string root = dir / "tree";
    makeDirs(root + "/mounted");
    makeDirs(root + "/overlaid");
    makeDirs(dir / "layer");
    writeFile(root + "/A.pm", "package A;\n1;\n");
    writeFile(dir / "B.pm", "package B;\n1;\n");
    writeFile(dir / "C.pm", "package C;\n1;\n");
    // $1 is the temporary directory and $2 the tool. Status 77 is kept for mounts the machine does
    // not allow and leads to a skip, while any other failing step ends the script through set -e
    // with its own status. Upper and work directory share one tmpfs because an overlay needs both
    // on the same file system. The exec at the end makes the tool's status the script's.
    const std::string script =
        "set -e\nd=$1\n"
        "mount -t tmpfs -o mode=0755 qev-test \"$d/tree/mounted\" || exit 77\n"
        "cp \"$d/B.pm\" \"$d/tree/mounted/B.pm\"\n"
        "mount -t tmpfs -o mode=0755 qev-test \"$d/layer\" || exit 77\n"
        "mkdir \"$d/layer/upper\" \"$d/layer/work\"\n"
        "mount -t overlay qev-test -o \"lowerdir=$d/tree/overlaid,upperdir=$d/layer/upper,workdir=$d/layer/work\" "
        "\"$d/tree/overlaid\" || exit 77\n"
        "cp \"$d/C.pm\" \"$d/tree/overlaid/C.pm\"\n"
        "exec \"$2\" \"$d/tree\"\n";
    ProgramRun run;
    // The shell runs in a mount namespace of its own with private propagation, so its mounts do
    // not reach the machine and go when the process ends. The "sh" after the script fills $0,
    // which makes the directory $1 and the tool $2.
    run.argv = {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c", script, "sh",
                dir.path(), QEV_TEST_QEV_SIGN};
    run.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"};
    ChildResult r = runProgram(run);
    if (r.exitStatus == 77)
        GTEST_SKIP() << "cannot mount a tmpfs or an overlay here: " << r.err;
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    const std::string key = installKeyText();
    // The copies inside the mounts cannot be seen from the test process, so the originals are
    // hashed instead: same bytes, same record. The order is that of the signed paths, tree/A.pm,
    // tree/mounted/B.pm and tree/overlaid/C.pm.
    EXPECT_EQ(r.out, oracleFileHmac(key, root + "/A.pm") + "\n" + oracleFileHmac(key, dir / "B.pm") + "\n" +
                         oracleFileHmac(key, dir / "C.pm") + "\n");
}

TEST(QevSign, OutputReplacesOnlyARegularFileOrNothing)
{
    // -o writes a new file beside the target and renames it over a regular
    // file or into an empty place; a FIFO, a link or a directory there is
    // refused and stays as it was, and nothing is left beside it.
    TempDir dir;
    makeDirs(dir / "tree");
    writeFile(dir / "tree/A.pm", "package A;\n1;\n");
    // In this test the name stands for the expected text and hides the helper function of the same
    // name.
    const std::string records = oracleFileHmac(installKeyText(), dir / "tree/A.pm") + "\n";
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    writeFile(dir / "target", "the link's target\n");
    ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
    makeDirs(dir / "directory");
    for (const char *name : {"fifo", "link", "directory"}) {
        SCOPED_TRACE(name);
        ChildResult r = qevSign({"-o", dir / name, dir / "tree"});
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.err, "qev-sign: " + dir / name + " is not a regular file; it is left as it is\n");
        EXPECT_TRUE(leftovers(dir.path()).empty());
    }
    struct stat st;
    // lstat looks at the entry itself. With stat the link would be reported as the regular file it
    // points to, and a replaced link could not be told from one that was kept.
    ASSERT_EQ(lstat((dir / "fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(lstat((dir / "link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // Had the tool written through the link, the records would stand here in place of the old
    // text.
    EXPECT_EQ(readFile(dir / "target"), "the link's target\n");

    writeFile(dir / "regular", "old\n");
    // One name holds an older file and the other does not exist yet. Both must end with the same
    // content, with nothing left of the old text.
    for (const char *name : {"regular", "new"}) {
        ChildResult r = qevSign({"-o", dir / name, dir / "tree"});
        EXPECT_EQ(r.exitStatus, 0) << name << ": " << r.err;
        EXPECT_EQ(readFile(dir / name), records) << name;
    }
}

TEST(QevSign, OutputOntoADeviceNodeIsRefused)
{
    // The device node lies in a private /dev of a mount namespace of the
    // test's own, never the machine's.
    if (getuid() != 0)
        GTEST_SKIP() << "a private /dev needs root";
    TempDir dir;
    makeDirs(dir / "tree");
    writeFile(dir / "tree/A.pm", "package A;\n1;\n");
    // The "|| status=$?" keeps set -e from ending the script when the tool fails, so the checks
    // after it still run and the tool's status is passed on at the end. Status 77 again means that
    // the machine does not allow the setup.
    const std::string script = "set -e\n"
                               "mount -t tmpfs -o mode=0755 qev-test /dev || exit 77\n"
                               "mknod -m 0666 /dev/full c 1 7 || exit 77\n"
                               "status=0\n\"$1\" -o /dev/full \"$2\" || status=$?\n"
                               "[ -c /dev/full ] && echo still a device\n"
                               "ls -a /dev | tr '\\n' ' '\n"
                               "exit $status\n";
    ProgramRun run;
    run.argv = {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c", script, "sh",
                QEV_TEST_QEV_SIGN, dir / "tree"};
    run.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"};
    ChildResult r = runProgram(run);
    if (r.exitStatus == 77)
        GTEST_SKIP() << "cannot mount a private /dev here: " << r.err;
    EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
    EXPECT_EQ(r.err, "qev-sign: /dev/full is not a regular file; it is left as it is\n");
    // The listing shows the private /dev with its newlines turned into blanks. Only "full" may be
    // in it: a temporary file left beside the target would appear here.
    EXPECT_EQ(r.out, "still a device\n. .. full ");
}

// Ed25519 by an implementation of its own (Python's cryptography): true when
// the detached signature text is pub's over the file's bytes.
static bool pythonVerifies(const std::string &pubHex, const std::string &file, const std::string &sigFile)
{
    // verify raises an exception when the signature does not fit, which ends python3 with a status
    // other than 0. A python3 without the cryptography module gives false in the same way. strip()
    // removes the line end before the hex text is decoded.
    ProgramRun run;
    run.argv = {"/usr/bin/python3", "-c",
                "import sys\n"
                "from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey\n"
                "k = Ed25519PublicKey.from_public_bytes(bytes.fromhex(sys.argv[1]))\n"
                "k.verify(bytes.fromhex(open(sys.argv[3]).read().strip()), open(sys.argv[2], 'rb').read())\n",
                pubHex, file, sigFile};
    run.env = {"PATH=/usr/bin:/bin"};
    return runProgram(run).exitStatus == 0;
}

TEST(QevSign, KeyPairsSignTheExactBytesOfQevSigBesideIt)
{
    TempDir dir;
    std::string prefix = dir / "packager";
    ChildResult made = qevSign({"--make-key", prefix});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    struct stat st;
    ASSERT_EQ(stat((prefix + ".key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(stat((prefix + ".pub").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    const std::string key = readFile(prefix + ".key"), pub = readFile(prefix + ".pub");
    // A public key file is 64 hex digits and one closing byte. The next line finds the first
    // character that is no lowercase hex digit at index 64, so all those before it are digits.
    ASSERT_EQ(pub.size(), 65u);
    EXPECT_EQ(pub.find_first_not_of("0123456789abcdef"), 64u);

    // A pair is never replaced.
    ChildResult again = qevSign({"--make-key", prefix});
    EXPECT_EQ(again.exitStatus, 1);
    EXPECT_NE(again.err.find("File exists"), std::string::npos) << again.err;
    EXPECT_EQ(readFile(prefix + ".key"), key);
    EXPECT_EQ(readFile(prefix + ".pub"), pub);

    makeDirs(dir / "t");
    writeFile(dir / "t/Mod.pm", "package Mod;\n1;\n");
    std::string sig = dir / "out.sig";
    ChildResult signedRun = qevSign({"-o", sig, "-k", prefix + ".key", dir / "t"});
    ASSERT_EQ(signedRun.exitStatus, 0) << signedRun.err;
    const std::string text = readFile(sig + ".ed25519");
    ASSERT_EQ(text.size(), static_cast<size_t>(QEV_ORIGIN_TEXT_LEN));
    const std::string data = readFile(sig);
    // Trusted keys are passed as one string of 64-digit keys without separators, and their number
    // follows from its length: otherHex + pubHex has 128 characters, so two keys. Callers must cut
    // off the newline of a .pub file first, as pubHex does.
    auto matches = [&](const std::string &bytes, const std::string &sigText, const std::string &keys) {
        return originmatches(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), sigText.data(),
                             sigText.size(), keys.data(), keys.size() / 64);
    };
    const std::string pubHex = pub.substr(0, 64);
    // This key comes from the build's test keys and not from the pair made above, so it is a valid
    // key that did not sign the file. readFile throws in a build that has no such keys.
    const std::string otherHex = readFile(testKeyFile("rollover", ".pub")).substr(0, 64);
    EXPECT_EQ(matches(data, text, pubHex), QEV_ORIGIN_OK);
    EXPECT_EQ(matches(data, text, otherHex + pubHex), QEV_ORIGIN_OK); // the second of two trusted keys
    EXPECT_EQ(matches(data, text, otherHex), QEV_ORIGIN_UNTRUSTED);
    // One digit is exchanged for another, whichever it was, so the length and the form stay the
    // same and only the signed bytes differ.
    std::string changed = data;
    changed[0] = changed[0] == '0' ? '1' : '0';
    EXPECT_EQ(matches(changed, text, pubHex), QEV_ORIGIN_UNTRUSTED);
    // An Ed25519 signature is 64 bytes, so 128 hex digits. Without the line end after them the
    // text is malformed, which is a different answer from a well-formed signature by an untrusted
    // key.
    EXPECT_EQ(matches(data, text.substr(0, 128), pubHex), QEV_ORIGIN_MALFORMED);
    // While qev-package replaces qev.sig the file holds the old one's and the new one's.
    std::string otherLine = text;
    // A changed digit keeps the line well formed but makes it a signature that fits nothing,
    // standing in for the line of another qev.sig.
    otherLine[5] = otherLine[5] == '0' ? '1' : '0';
    EXPECT_EQ(matches(data, otherLine + text, pubHex), QEV_ORIGIN_OK);
    EXPECT_EQ(matches(data, otherLine + otherLine, pubHex), QEV_ORIGIN_UNTRUSTED);
    // Up to four lines are accepted and any of them may be the one that fits, here the last. With
    // a fifth line the text is malformed although a fitting signature is among them.
    EXPECT_EQ(matches(data, otherLine + otherLine + otherLine + text, pubHex), QEV_ORIGIN_OK);
    EXPECT_EQ(matches(data, otherLine + otherLine + otherLine + otherLine + text, pubHex), QEV_ORIGIN_MALFORMED);
    EXPECT_EQ(matches(data, text + "\n", pubHex), QEV_ORIGIN_MALFORMED);
    std::string upper = text;
    // Hex digits must be lowercase: a capital makes the text malformed before it comes to
    // comparing signatures.
    upper[0] = 'A';
    EXPECT_EQ(matches(data, upper, pubHex), QEV_ORIGIN_MALFORMED);
    EXPECT_TRUE(pythonVerifies(pubHex, sig, sig + ".ed25519"));

    // --sign signs a file as it is; the key may come on standard input.
    writeFile(dir / "joined.sig", data + data);
    // Built by hand because qevSign offers no standard input. The signed content is the records
    // twice over, which the tool itself would not write, so the check below proves that --sign
    // takes the bytes as they are and does not make the list anew.
    ProgramRun viaStdin;
    viaStdin.argv = {QEV_TEST_QEV_SIGN, "-k", "-", "--sign", dir / "joined.sig"};
    viaStdin.env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
    viaStdin.stdinPath = prefix + ".key";
    ChildResult fromStdin = runProgram(viaStdin);
    ASSERT_EQ(fromStdin.exitStatus, 0) << fromStdin.err;
    EXPECT_EQ(matches(data + data, readFile(dir / "joined.sig.ed25519"), pubHex), QEV_ORIGIN_OK);

    // A private key others may read, or a file that is none, signs nothing.
    ASSERT_EQ(chmod((prefix + ".key").c_str(), 0640), 0);
    // The key is the one that signed well above, so its mode is the only reason to refuse it. No
    // output file may appear either: a run that cannot sign must not leave a qev.sig without a
    // signature.
    ChildResult loose = qevSign({"-o", dir / "loose.sig", "-k", prefix + ".key", dir / "t"});
    EXPECT_EQ(loose.exitStatus, 1);
    EXPECT_NE(loose.err.find("may be read by others than its owner"), std::string::npos) << loose.err;
    EXPECT_NE(access((dir / "loose.sig").c_str(), F_OK), 0);
    // Mode 0600 passes the check on permissions, so it is the content, a public key, that has to
    // be refused.
    writeFile(dir / "pub-as-key", pub, 0600);
    ChildResult notKey = qevSign({"-o", dir / "bad.sig", "-k", dir / "pub-as-key", dir / "t"});
    EXPECT_EQ(notKey.exitStatus, 1);
    EXPECT_NE(notKey.err.find("is not a private key made by qev-sign --make-key"), std::string::npos) << notKey.err;
    EXPECT_NE(access((dir / "bad.sig").c_str(), F_OK), 0);
}
