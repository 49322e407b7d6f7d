// scripts/release: the packages of a whole application, what they hold, that
// they are reproducible and lintian clean, and the Debian package's life on a
// machine (installed, started, upgraded, removed, purged) in a throw-away
// overlay of this machine's file system.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "build_settings.h"
#include "files.h"
#include "packaging_support.h"

namespace {

const char kGenuine[] = "Launch token: token genuine\n";
const char kEpoch[] = "1766000000";

// Why the release route cannot run here, or "".
std::string missingReleaseTools()
{
    std::string missing = missingChainPieces() + missingToolPieces();
    if (!missing.empty())
        return missing;
    for (const char *tool : {"dpkg", "dpkg-deb", "dpkg-shlibdeps", "objcopy", "readelf", "strip", "lintian"})
        if (!onPath(tool))
            return std::string(tool) + " is not installed (scripts/bootstrap installs it)";
    if (demoBinDir().empty())
        return "the demo application is not in this build";
    return "";
}

ChildResult runIn(const std::string &cwd, const std::vector<std::string> &argv,
                  const std::vector<std::string> &env = {})
{
    ProgramRun run;
    run.argv = argv;
    run.env = packagingEnv(env);
    run.cwd = cwd;
    return runProgram(run);
}

// The demo application with one line that tells its releases apart.
std::string demoRelease(const TempDir &tmp, const std::string &which)
{
    std::string bin = tmp / ("app-" + which + "/bin");
    makeDirs(bin + "/QEV");
    for (const char *f : {"QEV.pm", "QEV/LaunchToken.pm", "QEV/BuildSettings.pm"})
        copyFile(demoBinDir() + "/" + f, bin + "/" + f, 0644);
    writeFile(bin + "/QEV.pm", readFile(bin + "/QEV.pm") + "print \"Release: " + which + "\\n\";\n");
    return bin;
}

ChildResult release(const std::string &out, const std::string &app, const std::string &epoch,
                    const std::vector<std::string> &options = {})
{
    std::vector<std::string> argv = {std::string(QEV_SOURCE_DIR) + "/scripts/release", "-b", QEV_BUILD_DIR,
                                     "-o", out};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(app);
    return runIn(QEV_SOURCE_DIR, argv, {"SOURCE_DATE_EPOCH=" + epoch, "HOME=/tmp"});
}

const std::string kVersion = QEV_PROJECT_VERSION;
std::string arch()
{
    ChildResult r = runIn("/", {"/usr/bin/env", "dpkg", "--print-architecture"});
    return r.out.substr(0, r.out.find('\n'));
}

} // namespace

TEST(PackagingRelease, PackagesAreReproducibleStrippedAndLintianClean)
{
    std::string skip = missingReleaseTools();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    TempDir tmp;
    std::string app = demoRelease(tmp, "one");
    ChildResult r = release(tmp / "out1", app, kEpoch);
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    r = release(tmp / "out2", app, kEpoch);
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;

    const std::string a = arch();
    const std::vector<std::string> expected = {
        "qev-" + kVersion + "-" + a + ".debug.tar.gz", "qev-" + kVersion + "-" + a + ".tar.gz",
        "qev-author-kit_" + kVersion + "_all.deb", "qev-dbgsym_" + kVersion + "_" + a + ".deb",
        "qev_" + kVersion + "_" + a + ".deb"};
    ASSERT_EQ(treeEntries(tmp / "out1"), expected);
    for (const std::string &f : expected)
        EXPECT_TRUE(readFile(tmp / ("out1/" + f)) == readFile(tmp / ("out2/" + f))) << f << " differs between two runs";

    // No error or warning; every override carries its reason (lintian shows
    // the comment above an override as N: lines before its O: line).
    std::vector<std::string> debs;
    for (const std::string &f : expected)
        if (f.size() > 4 && f.compare(f.size() - 4, 4, ".deb") == 0)
            debs.push_back(tmp / ("out1/" + f));
    std::vector<std::string> argv = {"/usr/bin/env", "lintian", "--no-cfg", "--fail-on", "error,warning"};
    argv.insert(argv.end(), debs.begin(), debs.end());
    ChildResult lint = runIn(tmp.path(), argv, {"HOME=/tmp"});
    EXPECT_EQ(lint.exitStatus, 0) << lint.out << lint.err;
    for (const std::string &l : splitLines(lint.out)) {
        EXPECT_NE(l.rfind("E:", 0), 0u) << l;
        EXPECT_NE(l.rfind("W:", 0), 0u) << l;
    }
    argv.insert(argv.begin() + 3, "--show-overrides");
    lint = runIn(tmp.path(), argv, {"HOME=/tmp"});
    bool reason = false;
    size_t overrides = 0;
    for (const std::string &l : splitLines(lint.out)) {
        if (l.rfind("O:", 0) == 0) {
            ++overrides;
            EXPECT_TRUE(reason) << "override without a reason: " << l;
        }
        reason = l.rfind("N:", 0) == 0 || (reason && l.rfind("O:", 0) == 0);
    }
    EXPECT_GT(overrides, 0u) << lint.out << lint.err;

    // The archive starts as it is, wherever it is unpacked.
    std::string unpacked = tmp / "unpacked";
    makeDirs(unpacked);
    r = runIn(unpacked, {"/usr/bin/env", "tar", "-xzf", tmp / ("out1/" + expected[1])});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    std::string inst = unpacked + "/qev-" + kVersion;
    std::vector<std::string> launch = {inst + "/cqev"};
    if (getuid() != 0)
        launch.push_back("--unpriv");
    r = runIn(tmp.path(), launch, {"HOME=/tmp"});
    EXPECT_NE(r.out.find(kGenuine), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("Release: one\n"), std::string::npos) << r.out;
    EXPECT_NE(readFile(inst + "/LICENSE").find("Permission is hereby granted"), std::string::npos);

    // Stripped programs that still carry the build's fingerprint; their
    // debug information in the debug archive, one file per build ID.
    for (const char *f : {"cqev", "cqev-remote", "lib64/cqev64", "lib64/libqev.so"}) {
        SCOPED_TRACE(f);
        ChildResult sections = runIn("/", {"/usr/bin/env", "readelf", "-S", "-n", "-W", inst + "/" + f});
        ASSERT_EQ(sections.exitStatus, 0) << sections.err;
        EXPECT_EQ(sections.out.find(".debug_info"), std::string::npos) << "not stripped";
        EXPECT_EQ(sections.out.find(".symtab"), std::string::npos) << "not stripped";
        size_t at = sections.out.find("Build ID: ");
        ASSERT_NE(at, std::string::npos);
        std::string id = sections.out.substr(at + 10, sections.out.find('\n', at) - at - 10);
        ChildResult listed = runIn("/", {"/usr/bin/env", "tar", "-tzf", tmp / ("out1/" + expected[0])});
        EXPECT_NE(listed.out.find("usr/lib/debug/.build-id/" + id.substr(0, 2) + "/" + id.substr(2) + ".debug\n"),
                  std::string::npos)
            << listed.out;
    }
    EXPECT_NE(readFile(inst + "/lib64/cqev64").find("QEV-BUILD-FINGERPRINT=" QEV_BUILD_FINGERPRINT),
              std::string::npos);
}

TEST(PackagingRelease, RefusesAnInstallationDirectoryTheChainCannotStartIn)
{
    std::string skip = missingReleaseTools();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    TempDir tmp;
    std::string app = demoRelease(tmp, "one");
    // The prefix also goes into the maintainer script that root runs at purge.
    for (const char *prefix : {"opt/qev", "/opt/qev.soft", "/opt/my qev", "/opt/qev/", "/opt/q\"$(touch x)\"",
                               "/opt/`id`", "/opt/../etc", "/opt/qev\nx"}) {
        SCOPED_TRACE(prefix);
        ChildResult r = release(tmp / "out", app, kEpoch, {"-p", prefix});
        EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(std::string("release: ") + prefix + ": the installation directory must"),
                  std::string::npos)
            << r.err;
    }
    // A dependency list that would add a field to the control file, or is
    // not one, is refused too.
    struct Field {
        const char *option, *value, *message;
    };
    const Field fields[] = {
        {"-d", "libfoo-perl\nEssential: yes", "not a list of Debian packages"},
        {"-d", "Libfoo", "not a list of Debian packages"},
        {"-d", "libfoo-perl,,libbar", "not a list of Debian packages"},
        {"-m", "A B\nEssential: yes <a@b.example>", "not Name <address>"},
    };
    for (const Field &f : fields) {
        SCOPED_TRACE(std::string(f.option) + " " + f.value);
        ChildResult r = release(tmp / "out", app, kEpoch, {f.option, f.value});
        EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(f.message), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fileExists(tmp / "out"));
}

TEST(PackagingRelease, DebianPackageStartsUpgradesAndLeavesNothingBehind)
{
    std::string skip = missingReleaseTools();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    if (getuid() != 0)
        GTEST_SKIP() << "installing a package, even in a private overlay, needs root";
    if (!onPath("unshare") || !onPath("chroot"))
        GTEST_SKIP() << "unshare or chroot is not installed";
    TempDir tmp, scratch;
    // The demo's token check needs Digest::SHA3: without the dependency the
    // package would install on a machine where it cannot start.
    ChildResult r = release(tmp / "v1", demoRelease(tmp, "one"), kEpoch, {"-d", "libdigest-sha3-perl"});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    r = release(tmp / "v2", demoRelease(tmp, "two"), "1766000100",
                {"-v", kVersion + "+2", "-d", "libdigest-sha3-perl"});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;

    const std::string a = arch();
    const std::string v1 = tmp / ("v1/qev_" + kVersion + "_" + a + ".deb");
    const std::string d1 = tmp / ("v1/qev-dbgsym_" + kVersion + "_" + a + ".deb");
    const std::string v2 = tmp / ("v2/qev_" + kVersion + "+2_" + a + ".deb");
    const std::string d2 = tmp / ("v2/qev-dbgsym_" + kVersion + "+2_" + a + ".deb");
    const std::string k1 = tmp / ("v1/qev-author-kit_" + kVersion + "_all.deb");
    ChildResult depends = runIn("/", {"/usr/bin/env", "dpkg-deb", "-f", v1, "Depends"});
    EXPECT_NE(depends.out.find("libperl"), std::string::npos) << depends.out;
    EXPECT_NE(depends.out.find(", libdigest-sha3-perl\n"), std::string::npos) << depends.out;
    const std::string res = tmp / "results";
    makeDirs(res);
    const std::string kitApp = tmp / "kit-app.pl";
    writeFile(kitApp, "use strict; use QEV::Runtime; use QEV::LaunchToken; use QEV::BuildSettings;\n"
                      "print length($QEV::BuildSettings::TOKEN_TEMPLATE), qq{\\n};\n"
                      "eval { QEV::Runtime::checkXserver() }; print $@;\n");
    // What the package owns outside /opt/qev, to look for afterwards.
    const std::string leftovers =
        "{ find /opt/qev /usr/share/doc/qev /usr/share/doc/qev-dbgsym /usr/share/lintian/overrides/qev "
        "/usr/share/doc/qev-author-kit /usr/share/perl5/QEV/BuildSettings.pm /usr/share/perl5/QEV/Runtime.pm "
        "/usr/share/perl5/QEV/LaunchToken.pm "
        "/usr/share/man/man8/cqev.8.gz /usr/share/man/man8/qev.8.gz /usr/share/man/man8/cqev-remote.8.gz "
        "/usr/share/man/man8/cqev64.8.gz 2>/dev/null || true; "
        "find /usr/lib/debug -name '*.debug' -newer " + tmp.path() + " 2>/dev/null || true; } | sort";
    std::string script =
        "export PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root\n"
        "cd /\n"
        "dpkg -i " + v1 + " " + d1 + " " + k1 + " >" + res + "/install1.log 2>&1\n"
        // An application's modules load with plain perl once the kit is installed.
        "perl " + kitApp + " >" + res + "/kit.out 2>&1 || true\n"
        "/opt/qev/cqev first >" + res + "/run1.out 2>&1 || true\n"
        // The sweep examines the files inside the overlay: a changed one is refused.
        "cp -p /opt/qev/bin/QEV.pm " + res + "/QEV.pm.orig\n"
        "echo '# changed' >>/opt/qev/bin/QEV.pm\n"
        "/opt/qev/cqev tampered >" + res + "/tampered.out 2>&1 && echo 0 >" + res + "/tampered.rc || echo $? >" +
        res + "/tampered.rc\n"
        "cp -p " + res + "/QEV.pm.orig /opt/qev/bin/QEV.pm\n"
        "for page in cqev qev cqev-remote cqev64; do echo \"$page $(man -w $page 2>&1)\"; done >" + res + "/man.out\n"
        "dpkg -i " + v2 + " " + d2 + " >" + res + "/install2.log 2>&1\n"
        "/opt/qev/cqev second >" + res + "/run2.out 2>&1 || true\n"
        "/opt/qev/cqev-remote -rs >" + res + "/remote.out 2>&1 || true\n"
        "dpkg -r qev-author-kit qev-dbgsym qev >" + res + "/remove.log 2>&1\n" +
        leftovers + " >" + res + "/after-remove.txt\n"
        "dpkg --purge qev >" + res + "/purge.log 2>&1\n" +
        leftovers + " >" + res + "/after-purge.txt\n"
        "dpkg -l 'qev*' 2>/dev/null | grep '^[a-z][a-z] ' >" + res + "/status.txt || true\n"
        "echo done >" + res + "/done\n";
    writeFile(tmp / "lifecycle.sh", script);

    ProgramRun run;
    run.argv = {"/usr/bin/env", "unshare", "-m", "--propagation", "private", "/bin/sh",
                std::string(QEV_SOURCE_DIR) + "/tests/packaging/fixtures/in_overlay_root.sh",
                scratch.path(), tmp.path(), tmp / "lifecycle.sh"};
    run.env = packagingEnv({"PATH=/usr/sbin:/usr/bin:/sbin:/bin"});
    r = runProgram(run);
    if (!fileExists(res + "/done") && r.err.find("mount") != std::string::npos)
        GTEST_SKIP() << "no private overlay of / here: " << r.err;
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err << readFile(res + "/install1.log");
    ASSERT_TRUE(fileExists(res + "/done"));

    // Installed, it starts at once with a genuine token.
    std::string run1 = readFile(res + "/run1.out");
    EXPECT_NE(run1.find(kGenuine), std::string::npos) << run1;
    EXPECT_NE(run1.find("Release: one\n"), std::string::npos) << run1;
    EXPECT_NE(run1.find("Installation check: every Perl file and library is signed"), std::string::npos) << run1;
    std::string tampered = readFile(res + "/tampered.out");
    EXPECT_EQ(readFile(res + "/tampered.rc"), "1\n") << tampered;
    EXPECT_NE(tampered.find("QEV Error: wrapper-versig: signature not found in table for /opt/qev//bin/QEV.pm hash -- "),
              std::string::npos)
        << tampered;
    EXPECT_EQ(tampered.find("Release: one"), std::string::npos) << tampered;
    EXPECT_EQ(readFile(res + "/kit.out"),
              "25\nQEV::Runtime::checkXserver: only available while the QEV start-up chain (lib64/cqev64) "
              "runs the application at " + kitApp + " line 3.\n");
    // man finds every name of the launcher.
    std::string man = readFile(res + "/man.out");
    EXPECT_EQ(man, "cqev /usr/share/man/man8/cqev.8.gz\n"
                   "qev /usr/share/man/man8/cqev.8.gz\n"
                   "cqev-remote /usr/share/man/man8/cqev.8.gz\n"
                   "cqev64 /usr/share/man/man8/cqev64.8.gz\n");

    // Upgraded, it is the second release, its archives included: cqev-remote
    // unpacks them over bin/ and lib64/ before it starts.
    for (const char *out : {"run2.out", "remote.out"}) {
        SCOPED_TRACE(out);
        std::string text = readFile(res + "/" + out);
        EXPECT_NE(text.find(kGenuine), std::string::npos) << text;
        EXPECT_NE(text.find("Release: two\n"), std::string::npos) << text;
        EXPECT_NE(text.find("Installation check: every Perl file and library is signed"), std::string::npos)
            << text;
    }

    // Removed: only the remote run's data (results, lock) is left; purged: nothing.
    for (const std::string &l : splitLines(readFile(res + "/after-remove.txt")))
        EXPECT_TRUE(l == "/opt/qev" || l == "/opt/qev/.cqev-remote.lock" ||
                    l.rfind("/opt/qev/qev-remote-results", 0) == 0)
            << l;
    EXPECT_EQ(readFile(res + "/after-purge.txt"), "");
    EXPECT_EQ(readFile(res + "/status.txt"), "") << "dpkg still knows the packages";
}
