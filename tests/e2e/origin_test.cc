// The packager's signature over qev.sig, end to end: a start passes only
// with a trusted key's signature over the exact bytes the table is built
// from; every other case is one refusal, with nothing of the installation
// changed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "build_settings.h"
#include "chain_support.h"
#include "files.h"
#include "oracle.h"
#include "origin.h"

namespace {

// One attack on a signed installation (dir) and what the start then says.
struct OriginCase {
    const char *name;
    std::function<void(const std::string &dir, const TempDir &tmp)> change;
    const char *why; // "" when the start passes
};

void flipFirstDigit(const std::string &path)
{
    std::string text = readFile(path);
    text[0] = text[0] == '0' ? '1' : '0';
    std::string sig = readFile(path + ".ed25519"); // kept: only the file changes
    writeFile(path, text);
    writeFile(path + ".ed25519", sig);
}

const std::vector<OriginCase> &originCases()
{
    static const std::vector<OriginCase> cases = {
        {"signed by the packager's key", [](const std::string &, const TempDir &) {}, ""},
        {"signed by the second trusted key (a roll-over)",
         [](const std::string &dir, const TempDir &) { signSigFile(dir + "/qev.sig", "rollover"); }, ""},
        {"signature missing",
         [](const std::string &dir, const TempDir &) { ASSERT_EQ(unlink((dir + "/qev.sig.ed25519").c_str()), 0); },
         "cannot be read: No such file or directory"},
        {"signature damaged",
         [](const std::string &dir, const TempDir &) {
             std::string sig = readFile(dir + "/qev.sig.ed25519");
             sig[10] = sig[10] == 'a' ? 'b' : 'a';
             writeFile(dir + "/qev.sig.ed25519", sig);
         },
         "does not match qev.sig under any trusted key"},
        {"signature cut short",
         [](const std::string &dir, const TempDir &) {
             writeFile(dir + "/qev.sig.ed25519", readFile(dir + "/qev.sig.ed25519").substr(0, 100));
         },
         "is malformed (not lines of 128 hexadecimal digits)"},
        {"signed by a key the build does not trust",
         [](const std::string &dir, const TempDir &tmp) {
             ProgramRun make;
             make.argv = {QEV_TEST_QEV_SIGN, "--make-key", tmp / "stranger"};
             make.env = {"PATH=/usr/bin:/bin"};
             ASSERT_EQ(runProgram(make).exitStatus, 0);
             signSigFileWith(dir + "/qev.sig", tmp / "stranger.key");
         },
         "does not match qev.sig under any trusted key"},
        {"qev.sig changed by one byte after signing",
         [](const std::string &dir, const TempDir &) { flipFirstDigit(dir + "/qev.sig"); },
         "does not match qev.sig under any trusted key"},
        // The obfuscated key recovered from cqev64 makes a record that the
        // table would list, but the packager never signed that qev.sig.
        {"a record forged with the key recovered from cqev64",
         [](const std::string &dir, const TempDir &) {
             std::string sig = readFile(dir + "/qev.sig.ed25519");
             // In bin/ where it is unpacked; beside the archives otherwise.
             std::string forged = dir + (fileExists(dir + "/bin") ? "/bin/Forged.pm" : "/Forged.pm");
             writeFile(forged, "package Forged;\n1;\n");
             std::string records = readFile(dir + "/qev.sig") + oracleFileHmac(installKeyText(), forged) + "\n";
             writeFile(dir + "/qev.sig", records);
             writeFile(dir + "/qev.sig.ed25519", sig);
         },
         "does not match qev.sig under any trusted key"},
    };
    return cases;
}

bool checksSignatures()
{
    return QEV_TRUSTED_KEY_COUNT > 0 && !testKeyFile("packager", ".key").empty();
}

// Everything an installation holds, as bytes and modes: a refusal changes none of it.
std::string snapshot(const std::string &dir)
{
    std::string out;
    for (const std::string name :
         {"qev.sig", "qev.sig.ed25519", "lib64.tar.gz", "bin.tar.gz", "bin/QEV.pm", "lib64/cqev64"}) {
        struct stat st;
        out += name + (stat((dir + "/" + name).c_str(), &st) == 0
                           ? " " + std::to_string(st.st_mode) + " " + readFile(dir + "/" + name)
                           : " absent") +
               "\n";
    }
    return out;
}

} // namespace

TEST(Origin, WrapperStartsOnlyWhatATrustedKeySigned)
{
    if (!checksSignatures())
        GTEST_SKIP() << "this build checks no packager signature (QEV_TEST_SIGNING_KEY is off)";
    for (const OriginCase &c : originCases()) {
        SCOPED_TRACE(c.name);
        RecordingInstallation in;
        c.change(in.dir, in.tmp);
        const std::string before = snapshot(in.dir);
        ChildResult r = runChain(in.dir, {"x"}, {"PATH=/usr/bin:/bin"}, in.tmp.path());
        if (std::string(c.why).empty()) {
            EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
            EXPECT_TRUE(in.appRan()) << r.out << r.err;
            continue;
        }
        EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
        EXPECT_EQ(r.out, "QEV Error: wrapper - the packager's signature " + in.real + "//qev.sig.ed25519 " +
                             c.why + ". Please reinstall QEV. Exiting.\n");
        EXPECT_FALSE(in.appRan());
        EXPECT_EQ(snapshot(in.dir), before);
    }
}

// Before any archive is opened: nothing is unpacked, the archives stay as
// they were, and the status file says why.
TEST(RemoteOrigin, RemoteLauncherTouchesNoArchiveWithoutATrustedSignature)
{
    if (!checksSignatures())
        GTEST_SKIP() << "this build checks no packager signature (QEV_TEST_SIGNING_KEY is off)";
    struct stat st;
    if (stat("/opt/qev-remote", &st) == 0)
        GTEST_SKIP() << "/opt/qev-remote exists: the launcher would write its results below it";
    for (const OriginCase &c : originCases()) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        std::string inst = tmp / "app";
        stageInstallation(inst, builtChain(QEV_RECORDER_PL));
        signWithOracle(inst, {inst + "/bin/QEV.pm"});
        packArchives(inst, false);
        c.change(inst, tmp);
        const std::string before = snapshot(inst);
        ChildResult r = runChain(inst, {"x"}, {"PATH=/usr/bin:/bin"}, tmp.path(), false, "cqev-remote");
        if (std::string(c.why).empty()) {
            EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
            EXPECT_TRUE(fileExists(inst + "/bin/record.txt")) << r.out << r.err;
            continue;
        }
        EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
        // Without /opt/qev-remote no status file is open yet: the launcher says so first.
        EXPECT_EQ(r.out, "!launcher-remote: unable to initialize status file.\n"
                         "QEV Error: launcher - the packager's signature " +
                             canonical(inst) + "//qev.sig.ed25519 " + c.why + ". Please reinstall QEV. Exiting.\n");
        EXPECT_EQ(snapshot(inst), before);
        for (const char *left : {"lib64", "bin"})
            EXPECT_FALSE(fileExists(inst + "/" + left)) << left << " was unpacked";
    }
}
