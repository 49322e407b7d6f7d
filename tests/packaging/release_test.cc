// scripts/release: the packages of a whole application, what they hold, that
// they are reproducible and lintian clean, and the Debian package's life on a
// machine (installed, started, upgraded, removed, purged) in a throw-away
// overlay of this machine's file system.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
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
    for (const char *tool : {"dpkg", "dpkg-deb", "dpkg-shlibdeps", "objcopy", "readelf", "strip", "lintian", "gdb",
                             "visudo"})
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

const std::string kVersion = QEV_PROJECT_VERSION;
std::string arch()
{
    ChildResult r = runIn("/", {"/usr/bin/env", "dpkg", "--print-architecture"});
    return r.out.substr(0, r.out.find('\n'));
}

// A setting of a build directory's cache, or "".
std::string cacheValue(const std::string &build, const std::string &name)
{
    for (const std::string &l : splitLines(readFile(build + "/CMakeCache.txt"))) {
        size_t colon = l.find(':'), eq = l.find('=');
        if (colon != std::string::npos && eq != std::string::npos && colon < eq && l.substr(0, colon) == name)
            return l.substr(eq + 1);
    }
    return "";
}

ChildResult release(const std::string &out, const std::string &app, const std::string &epoch,
                    const std::vector<std::string> &options = {}, const std::string &build = QEV_BUILD_DIR)
{
    // Signed with the build's test key, or, from a build without one, said to be unsigned.
    std::vector<std::string> signing = {"-u"};
    if (cacheValue(build, "QEV_TEST_SIGNING_KEY") == "ON")
        signing = {"-k", cacheValue(build, "QEV_TEST_KEY_DIR") + "/packager.key"};
    std::vector<std::string> argv = {std::string(QEV_SOURCE_DIR) + "/scripts/release", "-b", build, "-o", out};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), signing.begin(), signing.end());
    argv.push_back(app);
    return runIn(QEV_SOURCE_DIR, argv, {"SOURCE_DATE_EPOCH=" + epoch, "HOME=/tmp", "CMAKE_BUILD_PARALLEL_LEVEL=4"});
}

// This source built again into dir with the suite's settings and another
// build type, without the tests.
ChildResult buildAgain(const std::string &dir, const std::string &type)
{
    char mask[16];
    snprintf(mask, sizeof mask, "0x%08x", static_cast<unsigned>(QEV_KEY_MASK));
    ChildResult r = runIn("/", {QEV_CMAKE_COMMAND, "-S", QEV_SOURCE_DIR, "-B", dir, "-DCMAKE_BUILD_TYPE=" + type,
                                "-DQEV_BUILD_TESTS=OFF", "-DQEV_INSTALL_KEY=" QEV_INSTALL_KEY,
                                std::string("-DQEV_KEY_MASK=") + mask, "-DQEV_TOKEN_TEMPLATE=" QEV_TOKEN_TEMPLATE});
    if (r.exitStatus == 0)
        r = runIn("/", {QEV_CMAKE_COMMAND, "--build", dir, "--parallel", "4"});
    return r;
}

// The paragraphs of a machine-readable copyright file.
std::vector<std::string> paragraphs(const std::string &text)
{
    std::vector<std::string> out(1);
    for (const std::string &l : splitLines(text)) {
        if (l.empty()) {
            if (!out.back().empty())
                out.emplace_back();
        } else {
            out.back() += l + "\n";
        }
    }
    if (out.back().empty())
        out.pop_back();
    return out;
}

std::string field(const std::string &paragraph, const std::string &name)
{
    size_t at = paragraph.rfind(name + ": ", 0) == 0 ? 0 : paragraph.find("\n" + name + ": ");
    if (at == std::string::npos)
        return "";
    at = paragraph.find(": ", at) + 2;
    return paragraph.substr(at, paragraph.find('\n', at) - at);
}

const char kGccException[] = "GPL-3+ with GCC-exception-3.1 exception";

// The licence short name of a C library a launcher carries ("" when dynamic).
std::string libcLicence(const std::string &libc)
{
    return libc == "musl" ? "MIT" : libc == "glibc" ? "LGPL-2.1+" : "";
}

// "libc6-dev" -> "glibc (= 2.36-9)": what Static-Built-Using must name.
std::string sourceOf(const std::string &package)
{
    return runIn("/", {"/usr/bin/env", "dpkg-query", "-W", "-f=${source:Package} (= ${source:Version})", package}).out;
}

// One build's release: reproducible, lintian clean with --pedantic, the key's
// holders 0711, a copyright file that names what each program carries, and
// a debug package whose symbols gdb finds by build ID.
void checkRelease(const TempDir &tmp, const std::string &build, const std::string &tag, const std::string &cqevLibc,
                  const std::string &remoteLibc)
{
    std::string app = demoRelease(tmp, "one");
    std::string out1 = tmp / (tag + "-out1"), out2 = tmp / (tag + "-out2");
    ChildResult r = release(out1, app, kEpoch, {}, build);
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    r = release(out2, app, kEpoch, {}, build);
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;

    const std::string a = arch();
    const std::vector<std::string> expected = {
        "qev-" + kVersion + "-" + a + ".debug.tar.gz", "qev-" + kVersion + "-" + a + ".tar.gz",
        "qev-author-kit_" + kVersion + "_all.deb", "qev-dbgsym_" + kVersion + "_" + a + ".deb",
        "qev_" + kVersion + "_" + a + ".deb"};
    ASSERT_EQ(treeEntries(out1), expected);
    for (const std::string &f : expected)
        EXPECT_TRUE(readFile(out1 + "/" + f) == readFile(out2 + "/" + f)) << f << " differs between two runs";

    // No error, warning or pedantic tag; every override carries its reason
    // (lintian shows the comment above an override as N: lines before its
    // O: line).
    std::vector<std::string> debs;
    for (const std::string &f : expected)
        if (f.size() > 4 && f.compare(f.size() - 4, 4, ".deb") == 0)
            debs.push_back(out1 + "/" + f);
    std::vector<std::string> argv = {"/usr/bin/env", "lintian", "--no-cfg", "--pedantic", "--fail-on",
                                     "error,warning,pedantic"};
    argv.insert(argv.end(), debs.begin(), debs.end());
    ChildResult lint = runIn(tmp.path(), argv, {"HOME=/tmp"});
    EXPECT_EQ(lint.exitStatus, 0) << lint.out << lint.err;
    for (const std::string &l : splitLines(lint.out)) {
        EXPECT_NE(l.rfind("E:", 0), 0u) << l;
        EXPECT_NE(l.rfind("W:", 0), 0u) << l;
        EXPECT_NE(l.rfind("P:", 0), 0u) << l;
    }
    argv.insert(argv.begin() + 3, {"--show-overrides", "--info"});
    lint = runIn(tmp.path(), argv, {"HOME=/tmp"});
    bool reason = false;
    size_t overrides = 0;
    for (const std::string &l : splitLines(lint.out)) {
        if (l.rfind("O:", 0) == 0) {
            ++overrides;
            EXPECT_TRUE(reason) << "override without a reason: " << l;
        }
        EXPECT_EQ(l.find("unused-override"), std::string::npos) << "a stale override: " << l;
        reason = l.rfind("N:", 0) == 0 || (reason && l.rfind("O:", 0) == 0);
    }
    EXPECT_GT(overrides, 0u) << lint.out << lint.err;

    // The archive starts as it is, wherever it is unpacked.
    std::string unpacked = tmp / (tag + "-unpacked");
    makeDirs(unpacked);
    r = runIn(unpacked, {"/usr/bin/env", "tar", "-xzf", out1 + "/" + expected[1]});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    std::string inst = unpacked + "/qev-" + kVersion;
    std::vector<std::string> launch = {inst + "/cqev"};
    if (getuid() != 0)
        launch.push_back("--unpriv");
    r = runIn(tmp.path(), launch, {"HOME=/tmp"});
    EXPECT_NE(r.out.find(kGenuine), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("Release: one\n"), std::string::npos) << r.out;
    EXPECT_NE(readFile(inst + "/LICENSE").find("Permission is hereby granted"), std::string::npos);

    // The programs that hold the key are 0711 in both the archive and the
    // Debian package.
    ChildResult contents = runIn("/", {"/usr/bin/env", "dpkg-deb", "-c", debs.back()});
    const struct {
        const char *path, *mode;
    } modes[] = {{"cqev", "-rwxr-xr-x"}, {"cqev-remote", "-rwx--x--x"}, {"lib64/cqev64", "-rwx--x--x"},
                 {"lib64/libqev.so", "-rw-r--r--"}, {"lib64.tar.gz", "-rw-------"}};
    for (const auto &m : modes) {
        SCOPED_TRACE(m.path);
        unsigned bits = 0;
        for (int i = 1; i < 10; ++i)
            bits = bits << 1 | (m.mode[i] != '-');
        EXPECT_EQ(modeOf(inst + "/" + m.path), S_IFREG | bits);
        bool listed = false;
        for (const std::string &l : splitLines(contents.out))
            if (l.size() > strlen(m.path) + 9 &&
                l.compare(l.size() - strlen(m.path) - 9, std::string::npos, "/opt/qev/" + std::string(m.path)) == 0) {
                listed = true;
                EXPECT_EQ(l.rfind(m.mode, 0), 0u) << l;
            }
        EXPECT_TRUE(listed) << contents.out;
    }

    // Stripped programs that still carry the build's fingerprint; their
    // debug information in the debug package and archive, one file per
    // build ID, with the symbols and lines that gdb finds through it.
    std::string dbgsym = tmp / (tag + "-dbgsym");
    r = runIn("/", {"/usr/bin/env", "dpkg-deb", "-x", debs[1], dbgsym});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    ChildResult listed = runIn("/", {"/usr/bin/env", "tar", "-tzf", out1 + "/" + expected[0]});
    const struct {
        const char *path, *function, *source;
    } programs[] = {{"cqev", "main", "launcher/nixlauncher.cpp"},
                    {"cqev-remote", "main", "launcher/nixlauncher.cpp"},
                    {"lib64/cqev64", "main", "wrapper/nixwrapper.cpp"},
                    {"lib64/libqev.so", "RunPerl", "libqev/runperl.cpp"}};
    for (const auto &p : programs) {
        SCOPED_TRACE(p.path);
        std::string program = inst + "/" + p.path;
        ChildResult sections = runIn("/", {"/usr/bin/env", "readelf", "-S", "-n", "-W", program});
        ASSERT_EQ(sections.exitStatus, 0) << sections.err;
        EXPECT_EQ(sections.out.find(".debug_info"), std::string::npos) << "not stripped";
        EXPECT_EQ(sections.out.find(".symtab"), std::string::npos) << "not stripped";
        size_t at = sections.out.find("Build ID: ");
        ASSERT_NE(at, std::string::npos);
        std::string id = sections.out.substr(at + 10, sections.out.find('\n', at) - at - 10);
        std::string debugfile = "usr/lib/debug/.build-id/" + id.substr(0, 2) + "/" + id.substr(2) + ".debug";
        EXPECT_NE(listed.out.find(debugfile + "\n"), std::string::npos) << listed.out;
        ChildResult debug = runIn("/", {"/usr/bin/env", "readelf", "-S", "-W", dbgsym + "/" + debugfile});
        EXPECT_NE(debug.out.find(".debug_info"), std::string::npos) << debug.out << debug.err;
        ChildResult gdb = runIn(tmp.path(), {"/usr/bin/env", "gdb", "-nx", "-batch", "-iex",
                                             "set debug-file-directory " + dbgsym + "/usr/lib/debug", "-ex",
                                             std::string("info line ") + p.function, program},
                                {"HOME=/tmp"});
        EXPECT_NE(gdb.out.find(std::string(p.source) + "\" starts at address"), std::string::npos)
            << gdb.out << gdb.err;
    }
    EXPECT_NE(readFile(inst + "/lib64/cqev64").find("QEV-BUILD-FINGERPRINT=" QEV_BUILD_FINGERPRINT),
              std::string::npos);

    // What each program carries statically, and the licence text of each
    // piece, in the Debian package's copyright file and the archive's.
    std::string root = tmp / (tag + "-root");
    r = runIn("/", {"/usr/bin/env", "dpkg-deb", "-x", debs.back(), root});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    struct Carried {
        std::string path;
        std::vector<std::string> with, without;
    };
    const std::vector<Carried> carried = {
        {"cqev", {"Expat", libcLicence(cqevLibc), kGccException}, {}},
        // The crypto libraries are shared ones, which the package depends on.
        {"cqev-remote", {"Expat", libcLicence(remoteLibc), kGccException}, {"LGPL-3+", "ISC"}},
        {"lib64/cqev64", {"Expat", kGccException}, {"MIT", "LGPL-2.1+", "LGPL-3+", "ISC"}},
        {"lib64/libqev.so", {"Expat", kGccException}, {"MIT", "LGPL-2.1+"}},
    };
    for (const std::string &prefix : {std::string("opt/qev/"), std::string()}) {
        std::string text = readFile(prefix.empty() ? inst + "/copyright" : root + "/usr/share/doc/qev/copyright");
        std::vector<std::string> paras = paragraphs(text);
        ASSERT_FALSE(paras.empty());
        EXPECT_EQ(field(paras[0], "Format"), "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/");
        std::vector<std::string> licences; // every short name a Files stanza uses
        for (const Carried &c : carried) {
            SCOPED_TRACE(prefix + c.path);
            std::string licence;
            for (const std::string &p : paras)
                if (field(p, "Files") == prefix + c.path)
                    licence = field(p, "License");
            ASSERT_FALSE(licence.empty()) << text;
            for (const std::string &w : c.with) {
                if (!w.empty()) {
                    EXPECT_NE(licence.find(w), std::string::npos) << licence;
                }
            }
            for (const std::string &w : c.without)
                EXPECT_EQ(licence.find(w), std::string::npos) << licence;
            for (const std::string &w : {std::string("MIT"), std::string("LGPL-2.1+"), std::string(kGccException),
                                         std::string("public-domain"), std::string("WTFPL-2")})
                if (licence.find(w) != std::string::npos)
                    licences.push_back(w);
        }
        // Each licence named has its own stand-alone paragraph with its text
        // (or, for the GNU licences, where Debian keeps it).
        for (const std::string &l : licences) {
            SCOPED_TRACE(l);
            std::string para;
            for (const std::string &p : paras)
                if (p.rfind("License: " + l + "\n", 0) == 0)
                    para = p;
            ASSERT_FALSE(para.empty()) << text;
            EXPECT_GT(std::count(para.begin(), para.end(), '\n'), 1) << para;
            if (l == "LGPL-2.1+") {
                EXPECT_NE(para.find("/usr/share/common-licenses/LGPL-2.1"), std::string::npos) << para;
            }
            if (l == kGccException) {
                EXPECT_NE(para.find("/usr/share/common-licenses/GPL-3"), std::string::npos) << para;
                EXPECT_NE(para.find(" GCC RUNTIME LIBRARY EXCEPTION\n"), std::string::npos) << para;
            }
        }
    }

    // The source packages of the static libraries, as dpkg knows them.
    for (const std::string &deb : {debs.back(), debs[1]}) {
        SCOPED_TRACE(deb);
        std::string built = runIn("/", {"/usr/bin/env", "dpkg-deb", "-f", deb, "Static-Built-Using"}).out;
        EXPECT_EQ(built.find("libtomcrypt"), std::string::npos) << built;
        EXPECT_NE(built.find("gcc-"), std::string::npos) << built;
        if (cqevLibc == "musl" || remoteLibc == "musl") {
            EXPECT_NE(built.find(sourceOf("musl-dev")), std::string::npos) << built;
        }
        if (cqevLibc == "glibc" || remoteLibc == "glibc") {
            EXPECT_NE(built.find(sourceOf("libc6-dev")), std::string::npos) << built;
        }
    }

    // The sudoers example of the documentation is one visudo accepts, with
    // the rule forms the chain supports and no SETENV.
    std::string sudoers = root + "/usr/share/doc/qev/examples/sudoers";
    r = runIn("/", {"/usr/sbin/visudo", "-c", "-f", sudoers});
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    std::string rules = readFile(sudoers);
    for (const char *form : {"(root) NOPASSWD:", "(daemon) NOPASSWD:", "/opt/qev/cqev", "--unpriv"})
        EXPECT_NE(rules.find(form), std::string::npos) << form;
    for (const std::string &l : splitLines(rules)) {
        if (l.rfind("#", 0) != 0) {
            EXPECT_EQ(l.find("SETENV"), std::string::npos) << l;
        }
    }
}

} // namespace

TEST(PackagingRelease, PackagesAreReproducibleStrippedAndLintianClean)
{
    std::string skip = missingReleaseTools();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    // This build, and a second one of the other usual packager's type: a
    // Release build has no debug information of its own.
    TempDir tmp;
    std::string own = cacheValue(QEV_BUILD_DIR, "CMAKE_BUILD_TYPE");
    {
        SCOPED_TRACE("this build (" + own + ")");
        // cqev-remote is dynamic: it carries no C library.
        checkRelease(tmp, QEV_BUILD_DIR, "own", QEV_PACKAGING_CQEV_LIBC, "");
    }
    std::string other = own == "Release" ? "RelWithDebInfo" : "Release";
    SCOPED_TRACE("a " + other + " build");
    ChildResult r = buildAgain(tmp / "build", other);
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    // Built for this machine without the sanitizers: its launchers are on
    // whatever C library this configuration picks.
    auto libc = [&](const std::string &launcher) {
        std::string cmd = readFile(tmp / ("build/launcher/CMakeFiles/" + launcher + ".dir/link.txt"));
        return cmd.find("musl") != std::string::npos ? "musl" : "glibc";
    };
    checkRelease(tmp, tmp / "build", "other", libc("cqev"), "");

    // Never an unsigned release by accident: a build that trusts no key
    // needs -u, one that does needs the key and refuses -u.
    std::string app = demoRelease(tmp, "one");
    struct Refused {
        std::string build;
        std::vector<std::string> signing;
        std::string message;
    };
    const Refused refused[] = {
        {tmp / "build", {}, "trusts no packager key: its release would be unsigned"},
        {tmp / "build", {"-k", std::string(tmp / "no.key")}, "-k: " + std::string(tmp / "build") + " trusts no packager key"},
        {QEV_BUILD_DIR, {}, "checks qev.sig's signature: give the packager's private key with -k"},
        {QEV_BUILD_DIR, {"-u"}, "-u: " + std::string(QEV_BUILD_DIR) + " checks qev.sig's signature"},
    };
    for (const Refused &c : refused) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> argv = {std::string(QEV_SOURCE_DIR) + "/scripts/release", "-b", c.build, "-o",
                                         tmp / "refused-out"};
        argv.insert(argv.end(), c.signing.begin(), c.signing.end());
        argv.push_back(app);
        ChildResult no = runIn(QEV_SOURCE_DIR, argv, {std::string("SOURCE_DATE_EPOCH=") + kEpoch, "HOME=/tmp"});
        EXPECT_EQ(no.exitStatus, 1) << no.out << no.err;
        EXPECT_NE(no.err.find(c.message), std::string::npos) << no.err;
        EXPECT_NE(access((tmp / "refused-out").c_str(), F_OK), 0);
    }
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
    // The shared crypto libraries, whose security updates reach the programs.
    EXPECT_NE(depends.out.find("libnettle8"), std::string::npos) << depends.out;
    EXPECT_NE(depends.out.find("libsodium23"), std::string::npos) << depends.out;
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
