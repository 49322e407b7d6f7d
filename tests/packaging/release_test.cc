// scripts/release: the packages of a whole application, what they hold, that
// they are reproducible and lintian clean, and the Debian package's life on a
// machine (installed, started, upgraded, removed, purged) in a throw-away
// overlay of this machine's file system.
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "build_settings.h"
#include "files.h"
#include "packaging_support.h"

namespace {

const char kGenuine[] = "Launch token: token genuine\n";
const char kEpoch[] = "1766000000";
// The tests release from a build that trusts its own test keys.
const char kTestKeyWarning[] =
    "release: warning: the build trusts its test keys (QEV_TEST_SIGNING_KEY): a release for tests only\n";

// Why the release route cannot run here, or "".
std::string missingReleaseTools()
{
    std::string missing = missingChainPieces() + missingToolPieces();
    if (!missing.empty())
        return missing;
    for (const char *tool : {"dpkg", "dpkg-deb", "dpkg-shlibdeps", "dpkg-buildpackage", "dpkg-source", "dh", "readelf",
                             "strip", "lintian", "gdb", "visudo"})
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

// A directory on /dev/shm's tmpfs where it can hold programs that run,
// removed with its contents; path is "" where there is none.
struct TmpfsDir : Unique {
    TmpfsDir()
    {
        struct statfs fs;
        struct statvfs vfs;
        char name[] = "/dev/shm/qev-release-XXXXXX";
        if (statfs("/dev/shm", &fs) == 0 && fs.f_type == TMPFS_MAGIC && statvfs("/dev/shm", &vfs) == 0 &&
            (vfs.f_flag & ST_NOEXEC) == 0 && mkdtemp(name) != nullptr)
            path = name;
    }
    ~TmpfsDir()
    {
        if (!path.empty())
            std::filesystem::remove_all(path);
    }
    std::string path;
};

// A setting of this build's cache, or "".
std::string cacheValue(const std::string &name)
{
    for (const std::string &l : splitLines(readFile(std::string(QEV_BUILD_DIR) + "/CMakeCache.txt"))) {
        size_t colon = l.find(':'), eq = l.find('=');
        if (colon != std::string::npos && eq != std::string::npos && colon < eq && l.compare(0, colon, name) == 0)
            return l.substr(eq + 1);
    }
    return "";
}

// The packager's private key of this build's test keys, "" in a build
// without them (which trusts no key: its releases say -u).
std::string packagerKey()
{
    return cacheValue("QEV_TEST_SIGNING_KEY") == "ON" ? cacheValue("QEV_TEST_KEY_DIR") + "/packager.key" : "";
}

// A release of app into out at the time epoch ("": the release's default),
// signed with the build's test key; the source package is built below
// tmpdir (TMPDIR) with the given parallelism.
ChildResult release(const std::string &out, const std::string &app, const std::string &epoch,
                    const std::vector<std::string> &options = {}, const std::string &tmpdir = "/tmp",
                    const std::string &jobs = "4")
{
    std::vector<std::string> argv = {std::string(QEV_SOURCE_DIR) + "/scripts/release", "-b", QEV_BUILD_DIR, "-o",
                                     out};
    argv.insert(argv.end(), options.begin(), options.end());
    if (packagerKey().empty()) {
        argv.push_back("-u");
    } else {
        argv.push_back("-k");
        argv.push_back(packagerKey());
    }
    argv.push_back(app);
    std::vector<std::string> env = {"HOME=/tmp", "TMPDIR=" + tmpdir, "CMAKE_BUILD_PARALLEL_LEVEL=" + jobs};
    if (!epoch.empty())
        env.push_back("SOURCE_DATE_EPOCH=" + epoch);
    return runIn(QEV_SOURCE_DIR, argv, env);
}

// The application's copyright as its packager states it (scripts/release -c).
std::string appCopyright(const TempDir &tmp)
{
    std::string file = tmp / "app.copyright";
    writeFile(file, "Files: *\nCopyright: 2026 The demo application's authors\nLicense: Expat\n\n"
                    "Files: QEV/LaunchToken.pm\n QEV/BuildSettings.pm\nCopyright: 2026 The token's authors\n"
                    "License: Expat\n");
    return file;
}

// The C library a built program carries statically: "musl" or "glibc"
// (glibc's static programs have its ABI note), "" for a dynamic one.
std::string libcOf(const std::string &program)
{
    ChildResult r = runIn("/", {"/usr/bin/env", "readelf", "-d", "-n", "-W", program});
    if (r.out.find("(NEEDED)") != std::string::npos)
        return "";
    return r.out.find("NT_GNU_ABI_TAG") != std::string::npos ? "glibc" : "musl";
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
const char kGlibcStart[] = "LGPL-2.1+ with glibc-link exception";

// The licence short name of a C library a launcher carries ("" when dynamic).
std::string libcLicence(const std::string &libc)
{
    return libc == "musl" ? "MIT" : libc == "glibc" ? "LGPL-2.1+" : "";
}

// A field of a package's control file with its line feed, "" when absent.
std::string dpkgField(const std::string &deb, const std::string &name)
{
    return runIn("/", {"/usr/bin/env", "dpkg-deb", "-f", deb, name}).out;
}

// "libc6-dev" -> "glibc (= 2.36-9)": what Static-Built-Using must name.
std::string sourceOf(const std::string &package)
{
    return runIn("/", {"/usr/bin/env", "dpkg-query", "-W", "-f=${source:Package} (= ${source:Version})", package}).out;
}

// A release of the demo: the same bytes from two builds of its source
// package in different directories (tmpfs and disk where there is a tmpfs),
// with 1 and 15 jobs, and again from the source package alone; lintian clean
// with --pedantic; the key's holders 0711; a copyright file that names what
// each program carries and the application's own licence; a debug package
// whose symbols gdb finds by build ID.
void checkRelease(const TempDir &tmp)
{
    std::string app = demoRelease(tmp, "one");
    std::string out1 = tmp / "out1", out2 = tmp / "out2";
    std::string tmp1 = tmp / "tmp1";
    makeDirs(tmp1);
    TmpfsDir shm;
    std::string tmp2 = shm.path.empty() ? tmp / "tmp2" : shm.path;
    makeDirs(tmp2);
    const std::vector<std::string> options = {"-c", appCopyright(tmp)};
    ChildResult r = release(out1, app, kEpoch, options, tmp1, "1");
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(r.err, kTestKeyWarning) << "a release that states its application's licence has nothing else to warn about";
    r = release(out2, app, kEpoch, options, tmp2, "15");
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;

    const std::string a = arch();
    const std::string base = "qev_" + kVersion;
    const std::vector<std::string> expected = {
        "qev-" + kVersion + "-" + a + ".debug.tar.gz", "qev-" + kVersion + "-" + a + ".tar.gz",
        "qev-author-kit_" + kVersion + "_all.deb", "qev-dbgsym_" + kVersion + "_" + a + ".deb",
        base + ".dsc", base + ".tar.xz", base + "_" + a + ".buildinfo", base + "_" + a + ".changes",
        base + "_" + a + ".deb"};
    ASSERT_EQ(treeEntries(out1), expected);
    // What built them (.buildinfo, and .changes with its checksum) says when
    // and where; the packages themselves are the same.
    for (const std::string &f : expected) {
        if (f.find(".buildinfo") == std::string::npos && f.find(".changes") == std::string::npos) {
            EXPECT_TRUE(readFile(out1 + "/" + f) == readFile(out2 + "/" + f)) << f << " differs between two builds";
        }
    }

    std::vector<std::string> debs;
    for (const std::string &f : expected)
        if (f.size() > 4 && f.compare(f.size() - 4, 4, ".deb") == 0)
            debs.push_back(out1 + "/" + f);

    // A Debian developer's rebuild from the source package alone gives the
    // same binary packages.
    std::string rebuild = tmp / "rebuild";
    makeDirs(rebuild);
    r = runIn(rebuild, {"/usr/bin/env", "dpkg-source", "-x", out1 + "/" + base + ".dsc", "src"}, {"HOME=/tmp"});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    // The packager's key is the packager's machine's, never the source
    // package's (neither the key nor its path): the rebuild is given it as
    // the release was.
    if (!packagerKey().empty()) {
        ChildResult source = runIn("/", {"/usr/bin/env", "xz", "-dc", out1 + "/" + base + ".tar.xz"});
        ASSERT_EQ(source.exitStatus, 0) << source.err;
        std::vector<std::string> keyLines = splitLines(readFile(packagerKey()));
        ASSERT_EQ(keyLines.size(), 2u);
        EXPECT_EQ(source.out.find(keyLines[1]), std::string::npos) << "the private key is in the source package";
        EXPECT_EQ(source.out.find(packagerKey()), std::string::npos) << "the key's path is in the source package";
    }
    r = runIn(rebuild + "/src", {"/usr/bin/env", "dpkg-buildpackage", "-us", "-uc", "-b"},
              {"HOME=/tmp", "DEB_BUILD_OPTIONS=parallel=4", "QEV_PACKAGE_KEY=" + packagerKey()});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    for (const std::string &deb : debs) {
        std::string name = deb.substr(deb.rfind('/') + 1);
        EXPECT_TRUE(readFile(rebuild + "/" + name) == readFile(deb)) << name << " differs when rebuilt from the .dsc";
    }
    EXPECT_EQ(dpkgField(debs.back(), "Source"), "\n") << "a binary package of the source package of its name";
    EXPECT_EQ(dpkgField(debs[1], "Auto-Built-Package"), "debug-symbols\n");
    EXPECT_EQ(dpkgField(debs[1], "Source"), "qev\n");

    // No error, warning or pedantic tag; every override carries its reason
    // (lintian shows the comment above an override as N: lines before its
    // O: line).
    // The .changes names the source package and every binary package.
    std::vector<std::string> argv = {"/usr/bin/env", "lintian", "--no-cfg", "--pedantic", "--fail-on",
                                     "error,warning,pedantic", out1 + "/" + base + "_" + a + ".changes"};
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
    std::string unpacked = tmp / "unpacked";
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
    // The packager's signature over qev.sig is one the build's programs
    // trust; a byte of it changed, it is not.
    std::vector<std::string> verify = {std::string(QEV_BUILD_DIR) + "/tools/qev-sign", "--verify", "qev.sig", "bin",
                                       "lib64", "lib64.tar.gz", "bin.tar.gz"};
    if (!packagerKey().empty()) {
        r = runIn(inst, verify);
        EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
        std::string sig = readFile(inst + "/qev.sig.ed25519");
        ASSERT_EQ(sig.size(), 129u) << sig;
        sig[0] = sig[0] == '0' ? '1' : '0';
        writeFile(tmp / "forged.sig.ed25519", sig);
        copyFile(inst + "/qev.sig", tmp / "forged.sig", 0644);
        verify[2] = tmp / "forged.sig";
        r = runIn(inst, verify);
        EXPECT_NE(r.exitStatus, 0) << r.out << r.err;
    }

    // The programs that hold the key are 0711, and the archive that holds
    // the wrapper 0600, in both the archive and the Debian package.
    ChildResult contents = runIn("/", {"/usr/bin/env", "dpkg-deb", "-c", debs.back()});
    const struct {
        const char *path, *mode;
    } modes[] = {{"cqev", "-rwxr-xr-x"}, {"cqev-remote", "-rwx--x--x"}, {"lib64/cqev64", "-rwx--x--x"},
                 {"lib64/libqev.so", "-rw-r--r--"}, {"lib64.tar.gz", "-rw-------"},
                 {"qev.sig.ed25519", "-rw-r--r--"}};
    for (const auto &m : modes) {
        if (packagerKey().empty() && std::string(m.path) == "qev.sig.ed25519")
            continue;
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
    std::string dbgsym = tmp / "dbgsym";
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
        EXPECT_EQ(readFile(program).find("/qev-release-"), std::string::npos) << "names the tree it was built in";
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
    std::string root = tmp / "root";
    r = runIn("/", {"/usr/bin/env", "dpkg-deb", "-x", debs.back(), root});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    struct Carried {
        std::string path;
        std::vector<std::string> with, without;
    };
    const std::string cqevLibc = libcOf(inst + "/cqev");
    ASSERT_NE(cqevLibc, "");
    // The crypto libraries (Nettle, libsodium) are shared ones, which the
    // package depends on: no program carries them, and cqev-remote, which
    // loads them, is a dynamic program.
    EXPECT_EQ(libcOf(inst + "/cqev-remote"), "");
    const std::vector<Carried> carried = {
        {"cqev", {"Expat", libcLicence(cqevLibc), kGccException}, {kGlibcStart}},
        {"cqev-remote", {"Expat", kGlibcStart, kGccException}, {"MIT", "LGPL-2.1+ and"}},
        {"lib64/cqev64", {"Expat", kGlibcStart, kGccException}, {"MIT", "LGPL-2.1+ and"}},
        {"lib64/libqev.so", {"Expat", kGlibcStart, kGccException}, {"MIT", "LGPL-2.1+ and"}},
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
            for (const char *w : {"public-domain", "WTFPL-2", "LGPL-3", "ISC"})
                EXPECT_EQ(licence.find(w), std::string::npos) << licence;
            for (const std::string &w : {std::string("MIT"), std::string(kGlibcStart), std::string(kGccException)})
                if (licence.find(w) != std::string::npos)
                    licences.push_back(w);
            if ((" " + licence + " ").find(" LGPL-2.1+ and ") != std::string::npos ||
                (licence.size() >= 9 && licence.compare(licence.size() - 9, 9, "LGPL-2.1+") == 0))
                licences.push_back("LGPL-2.1+");
        }
        // The application's files under the licence its packager stated,
        // each stanza of it in place.
        std::string appdir = prefix.empty() ? "bin/" : prefix + "bin/";
        std::string all, tokens;
        for (const std::string &p : paras) {
            if (field(p, "Files") == appdir + "*")
                all = p;
            if (field(p, "Files") == appdir + "QEV/LaunchToken.pm")
                tokens = p;
        }
        EXPECT_EQ(field(all, "Copyright"), "2026 The demo application's authors") << text;
        EXPECT_EQ(field(all, "License"), "Expat") << text;
        EXPECT_NE(tokens.find("\n " + appdir + "QEV/BuildSettings.pm\n"), std::string::npos) << tokens;
        EXPECT_EQ(text.find("unknown"), std::string::npos) << text;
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
            if (l == kGlibcStart) {
                EXPECT_NE(para.find("unlimited"), std::string::npos) << para;
            }
            if (l == kGccException) {
                EXPECT_NE(para.find("/usr/share/common-licenses/GPL-3"), std::string::npos) << para;
                EXPECT_NE(para.find(" GCC RUNTIME LIBRARY EXCEPTION\n"), std::string::npos) << para;
            }
        }
    }

    // The source packages of the static libraries, as dpkg knows them, and
    // glibc's for its start files (its LGPL's source offer). The debug
    // package only belongs to the package that names them.
    std::string built = dpkgField(debs.back(), "Static-Built-Using");
    EXPECT_EQ(built.find("libtomcrypt"), std::string::npos) << built;
    EXPECT_NE(built.find("gcc-"), std::string::npos) << built;
    if (cqevLibc == "musl") {
        EXPECT_NE(built.find(sourceOf("musl-dev")), std::string::npos) << built;
    }
    EXPECT_NE(built.find(sourceOf("libc6-dev")), std::string::npos) << built;
    EXPECT_EQ(dpkgField(debs.back(), "Built-Using"), sourceOf("libc6-dev") + "\n");
    EXPECT_EQ(dpkgField(debs[1], "Static-Built-Using"), "\n");

    // The sudoers example of the documentation is one visudo accepts, with
    // the rule forms the chain supports and no SETENV.
    std::string sudoers = root + "/usr/share/doc/qev/examples/sudoers";
    r = runIn("/", {"/usr/sbin/visudo", "-c", "-f", sudoers});
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    std::string rules = readFile(sudoers);
    for (const char *form : {"Cmnd_Alias QEV = ", "(root) NOPASSWD: QEV\n", "(daemon) NOPASSWD:", "/opt/qev/cqev",
                             "--unpriv"})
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
    TempDir tmp;
    checkRelease(tmp);
}

// Never an unsigned release by accident: a build that trusts packager keys
// needs the packager's private key and refuses -u; one that trusts none (a
// stand-in here, which says so as its qev-sign does) needs -u and refuses a
// key, whose signature would not be checked.
TEST(PackagingRelease, ReleaseIsSignedOrSaidToBeUnsigned)
{
    std::string skip = missingReleaseTools();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    if (packagerKey().empty())
        GTEST_SKIP() << "this build trusts no packager key (configure it with -DQEV_TEST_SIGNING_KEY=ON)";
    TempDir tmp;
    const std::string unsignedBuild = tmp / "unsigned-build";
    makeDirs(unsignedBuild + "/tools");
    writeFile(unsignedBuild + "/CMakeCache.txt", "QEV_TRUSTED_KEYS:STRING=\n");
    writeFile(unsignedBuild + "/tools/qev-sign",
              "#!/bin/sh\necho 'qev-sign " + kVersion + " (build fingerprint 000000000000)'\n"
              "echo 'qev.sig signatures: not checked: this build trusts no packager key (unsigned)'\n");
    ASSERT_EQ(chmod((unsignedBuild + "/tools/qev-sign").c_str(), 0755), 0);
    const std::string build = QEV_BUILD_DIR, app = demoRelease(tmp, "one");
    const struct {
        std::string build;
        std::vector<std::string> signing;
        std::string message;
    } refused[] = {
        {unsignedBuild, {}, "trusts no packager key: its release would be unsigned"},
        {unsignedBuild, {"-k", packagerKey()}, "-k: " + unsignedBuild + " trusts no packager key"},
        {build, {}, "checks qev.sig's signature: give the packager's private key with -k"},
        {build, {"-u"}, "-u: " + build + " checks qev.sig's signature"},
        {build, {"-k", "-"}, "-k -: the key is read more than once here; give a file"},
        // A relative key is taken from where the release runs.
        {build, {"-k", "no.key"}, std::string(QEV_SOURCE_DIR) + "/no.key: no such private key file"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> argv = {std::string(QEV_SOURCE_DIR) + "/scripts/release", "-b", c.build, "-o",
                                         tmp / "out"};
        argv.insert(argv.end(), c.signing.begin(), c.signing.end());
        argv.push_back(app);
        ChildResult no = runIn(QEV_SOURCE_DIR, argv, {std::string("SOURCE_DATE_EPOCH=") + kEpoch, "HOME=/tmp"});
        EXPECT_EQ(no.exitStatus, 1) << no.out << no.err;
        EXPECT_NE(no.err.find(c.message), std::string::npos) << no.err;
        EXPECT_FALSE(fileExists(tmp / "out")) << "wrote before it refused";
    }
}

// Without the packager's word on the application's licence, the release
// says so and lists its files as of unknown licence, apart from the chain's.
TEST(PackagingRelease, ApplicationOfUnstatedLicenceIsListedAsUnknown)
{
    std::string skip = missingReleaseTools();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    TempDir tmp;
    ChildResult r = release(tmp / "out", demoRelease(tmp, "one"), kEpoch);
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(r.err, kTestKeyWarning + std::string("release: warning: no copyright and licence of the application (-c): its "
                                                    "files are listed as of unknown licence\n"));
    std::string deb = tmp / ("out/qev_" + kVersion + "_" + arch() + ".deb");
    r = runIn("/", {"/usr/bin/env", "dpkg-deb", "-x", deb, tmp / "root"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    std::vector<std::string> paras = paragraphs(readFile(tmp / "root/usr/share/doc/qev/copyright"));
    std::string app, unknown, chain;
    for (const std::string &p : paras) {
        if (field(p, "Files") == "opt/qev/bin/*")
            app = p;
        if (field(p, "Files") == "*")
            chain = p;
        if (p.rfind("License: unknown\n", 0) == 0)
            unknown = p;
    }
    EXPECT_EQ(field(app, "License"), "unknown") << app;
    EXPECT_EQ(field(app, "Copyright"), "unknown") << app;
    EXPECT_EQ(field(chain, "License"), "Expat") << chain;
    EXPECT_NE(unknown.find("gave no copyright and licence"), std::string::npos) << unknown;
    // lintian takes an unknown licence for an error, which this is not: the
    // source package says why.
    std::vector<std::string> lintian = {"/usr/bin/env", "lintian", "--no-cfg", "--pedantic", "--fail-on",
                                        "error,warning,pedantic",
                                        tmp / ("out/qev_" + kVersion + "_" + arch() + ".changes")};
    r = runIn(tmp.path(), lintian, {"HOME=/tmp"});
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    lintian.insert(lintian.begin() + 2, "--show-overrides");
    r = runIn(tmp.path(), lintian, {"HOME=/tmp"});
    EXPECT_NE(r.out.find("O: qev source: license-problem-undefined-license unknown"), std::string::npos) << r.out;
    // A copyright file that is not one is refused before anything is built.
    writeFile(tmp / "bad.copyright", "Format: https://example.org/\nFiles: *\n");
    r = release(tmp / "bad", demoRelease(tmp, "one"), kEpoch, {"-c", tmp / "bad.copyright"});
    EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("not usable as the application's copyright"), std::string::npos) << r.err;
    EXPECT_FALSE(fileExists(tmp / ("bad/qev_" + kVersion + "_" + arch() + ".deb")));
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

// Why packages cannot be installed in a private overlay of / here, or "".
static std::string cannotInstallInOverlay()
{
    std::string skip = missingReleaseTools();
    if (!skip.empty())
        return skip;
    if (getuid() != 0)
        return "installing a package, even in a private overlay, needs root";
    if (!onPath("unshare") || !onPath("chroot"))
        return "unshare or chroot is not installed";
    return "";
}

// Runs script (written to tmp/name) as root in a private overlay of / whose
// upper layer lies in scratch, so that dpkg changes nothing of this machine.
static ChildResult inOverlayRoot(const TempDir &scratch, const TempDir &tmp, const std::string &name,
                                 const std::string &script)
{
    writeFile(tmp / name, script);
    ProgramRun run;
    run.argv = {"/usr/bin/env", "unshare", "-m", "--propagation", "private", "/bin/sh",
                std::string(QEV_SOURCE_DIR) + "/tests/packaging/fixtures/in_overlay_root.sh",
                scratch.path(), tmp.path(), tmp / name};
    run.env = packagingEnv({"PATH=/usr/sbin:/usr/bin:/sbin:/bin"});
    return runProgram(run);
}

TEST(PackagingRelease, DebianPackageStartsUpgradesAndLeavesNothingBehind)
{
    std::string skip = cannotInstallInOverlay();
    if (!skip.empty())
        GTEST_SKIP() << skip;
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
        "/usr/share/man/man8/cqev64.8.gz /opt/qev-remote/qev-remote-results 2>/dev/null || true; "
        "find /usr/lib/debug -name '*.debug' -newer " + tmp.path() + " 2>/dev/null || true; } | sort";
    std::string script =
        "export PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root\n"
        "cd /\n"
        // The administrator's directory for the early status lines.
        "mkdir -p /opt/qev-remote\n"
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
        "test -d /opt/qev-remote && echo kept >" + res + "/qev-remote.txt || true\n"
        "echo done >" + res + "/done\n";
    r = inOverlayRoot(scratch, tmp, "lifecycle.sh", script);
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

    // Removed: only the remote run's data (results, lock, the early status
    // file below /opt/qev-remote) is left; purged: nothing, and the
    // administrator's /opt/qev-remote stays.
    std::string afterRemove = readFile(res + "/after-remove.txt");
    for (const std::string &l : splitLines(afterRemove))
        EXPECT_TRUE(l == "/opt/qev" || l == "/opt/qev/.cqev-remote.lock" ||
                    l.rfind("/opt/qev/qev-remote-results", 0) == 0 ||
                    l.rfind("/opt/qev-remote/qev-remote-results", 0) == 0)
            << l;
    EXPECT_NE(afterRemove.find("/opt/qev-remote/qev-remote-results/ApplicationLogs/status.txt\n"), std::string::npos)
        << afterRemove;
    EXPECT_EQ(readFile(res + "/after-purge.txt"), "");
    EXPECT_EQ(readFile(res + "/qev-remote.txt"), "kept\n");
    EXPECT_EQ(readFile(res + "/status.txt"), "") << "dpkg still knows the packages";
}

// Two products from one source, with their own names and prefixes, on one
// machine: they install together (no page, debug file or sudoers alias in
// common), start, and purge independently.
TEST(PackagingRelease, TwoProductsInstallStartAndPurgeSideBySide)
{
    std::string skip = cannotInstallInOverlay();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    TempDir tmp, scratch;
    ChildResult r = release(tmp / "qev", demoRelease(tmp, "qev"), kEpoch, {"-d", "libdigest-sha3-perl"});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    r = release(tmp / "other", demoRelease(tmp, "other"), kEpoch,
                {"-n", "other", "-p", "/opt/other", "-d", "libdigest-sha3-perl"});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;

    const std::string a = arch();
    auto debs = [&](const std::string &name) {
        return tmp / (name + "/" + name + "_" + kVersion + "_" + a + ".deb") + " " +
               tmp / (name + "/" + name + "-dbgsym_" + kVersion + "_" + a + ".deb");
    };
    const std::string res = tmp / "results";
    makeDirs(res);
    // What each product owns, to look for after its purge.
    auto owned = [](const std::string &name, const std::string &prefix) {
        return "{ find " + prefix + " /usr/share/doc/" + name + " /usr/share/doc/" + name + "-dbgsym " +
               "/usr/share/man/man8 2>/dev/null | grep -E '^" + prefix + "|doc/" + name + "|man8/" +
               (name == "qev" ? "(cqev|qev|cqev-remote|cqev64)[.]" : name + "-") + "' || true; " +
               "dpkg -L " + name + "-dbgsym 2>/dev/null | grep '[.]debug$' || true; } | sort";
    };
    std::string script =
        "export PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root\n"
        "cd /\n"
        "dpkg -i " + debs("qev") + " " + debs("other") + " >" + res + "/install.log 2>&1\n"
        "dpkg -L qev-dbgsym | grep '[.]debug$' | sort >" + res + "/qev.debug\n"
        "dpkg -L other-dbgsym | grep '[.]debug$' | sort >" + res + "/other.debug\n"
        "/opt/qev/cqev >" + res + "/qev1.out 2>&1 || true\n"
        "/opt/other/cqev >" + res + "/other1.out 2>&1 || true\n"
        "for page in cqev other-cqev other-qev other-cqev-remote other-cqev64; do echo \"$page $(man -w $page 2>&1)\"; "
        "done >" + res + "/man.out\n"
        "zcat /usr/share/man/man8/other-cqev.8.gz >" + res + "/other-cqev.8\n"
        // Both sudoers examples in one file, as an administrator may copy them.
        "cat /usr/share/doc/qev/examples/sudoers /usr/share/doc/other/examples/sudoers >" + res + "/both.sudoers\n"
        "visudo -c -f " + res + "/both.sudoers >" + res + "/visudo.out 2>&1 && echo 0 >" + res + "/visudo.rc || "
        "echo $? >" + res + "/visudo.rc\n"
        "dpkg --purge qev-dbgsym qev >" + res + "/purge-qev.log 2>&1\n" +
        owned("qev", "/opt/qev") + " >" + res + "/after-qev.txt\n"
        "/opt/other/cqev >" + res + "/other2.out 2>&1 || true\n"
        "dpkg --purge other-dbgsym other >" + res + "/purge-other.log 2>&1\n" +
        owned("other", "/opt/other") + " >" + res + "/after-other.txt\n"
        "echo done >" + res + "/done\n";
    r = inOverlayRoot(scratch, tmp, "sidebyside.sh", script);
    if (!fileExists(res + "/done") && r.err.find("mount") != std::string::npos)
        GTEST_SKIP() << "no private overlay of / here: " << r.err;
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err << readFile(res + "/install.log");
    ASSERT_TRUE(fileExists(res + "/done"));

    // Debug files of their own: the product is part of every build ID.
    std::vector<std::string> qevDebug = splitLines(readFile(res + "/qev.debug"));
    std::vector<std::string> otherDebug = splitLines(readFile(res + "/other.debug"));
    // One a program, and dwz's common part, named by the package.
    auto byBuildId = [](const std::vector<std::string> &files) {
        return std::count_if(files.begin(), files.end(),
                             [](const std::string &f) { return f.find("/usr/lib/debug/.build-id/") == 0; });
    };
    EXPECT_EQ(byBuildId(qevDebug), 4) << readFile(res + "/qev.debug");
    EXPECT_EQ(byBuildId(otherDebug), 4) << readFile(res + "/other.debug");
    for (const std::string &f : qevDebug)
        EXPECT_EQ(std::find(otherDebug.begin(), otherDebug.end(), f), otherDebug.end()) << f;
    for (const char *out : {"qev1.out", "other1.out", "other2.out"}) {
        SCOPED_TRACE(out);
        std::string text = readFile(res + "/" + out);
        EXPECT_NE(text.find(kGenuine), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("Release: ") + (out[0] == 'q' ? "qev" : "other") + "\n"), std::string::npos)
            << text;
    }
    EXPECT_EQ(readFile(res + "/man.out"), "cqev /usr/share/man/man8/cqev.8.gz\n"
                                          "other-cqev /usr/share/man/man8/other-cqev.8.gz\n"
                                          "other-qev /usr/share/man/man8/other-cqev.8.gz\n"
                                          "other-cqev-remote /usr/share/man/man8/other-cqev.8.gz\n"
                                          "other-cqev64 /usr/share/man/man8/other-cqev64.8.gz\n");
    // The other product's page speaks of its own installation and release.
    std::string page = readFile(res + "/other-cqev.8");
    EXPECT_EQ(page.rfind(".TH OTHER-CQEV 8 2025-12-17 ", 0), 0u) << page.substr(0, page.find('\n'));
    EXPECT_NE(page.find("/opt/other/cqev"), std::string::npos);
    EXPECT_EQ(page.find("/opt/app"), std::string::npos);
    EXPECT_EQ(readFile(res + "/visudo.rc"), "0\n") << readFile(res + "/visudo.out");
    std::string sudoers = readFile(res + "/both.sudoers");
    EXPECT_NE(sudoers.find("Cmnd_Alias QEV = /opt/qev/cqev"), std::string::npos) << sudoers;
    EXPECT_NE(sudoers.find("Cmnd_Alias OTHER = /opt/other/cqev"), std::string::npos) << sudoers;
    EXPECT_EQ(readFile(res + "/after-qev.txt"), "") << readFile(res + "/purge-qev.log");
    EXPECT_EQ(readFile(res + "/after-other.txt"), "") << readFile(res + "/purge-other.log");
}

// debian/ as this tree has it builds the demo as qev in /opt/qev, in a copy
// of the source (never in the checkout): the chain, its debug package and
// the author kit, lintian clean, and the demo starts from the package.
// With its default settings it trusts no packager key; with settings that
// trust one, the packager's private key comes from the environment
// (QEV_PACKAGE_KEY), and without it qev-package refuses to sign.
TEST(PackagingRelease, TreesOwnDebianDirectoryBuildsTheDemo)
{
    std::string skip = missingReleaseTools();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    const std::string key = packagerKey();
    std::string pub;
    if (!key.empty()) {
        pub = readFile(key.substr(0, key.size() - 4) + ".pub");
        pub.erase(pub.find_last_not_of(" \n") + 1);
    }
    const struct {
        const char *name;
        bool trusts, givesKey;
    } cases[] = {{"default settings, unsigned", false, false},
                 {"trusted key, signed", true, true},
                 {"trusted key, no private key", true, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.trusts && key.empty())
            continue; // this build has no test key to trust
        TempDir tmp;
        std::string src = tmp / "qev";
        makeDirs(src + "/scripts");
        std::vector<std::string> copy = {"/bin/cp", "-a"};
        for (const char *part : {"CMakeLists.txt", "LICENSE", "README.md", "cmake", "common", "debian", "docs",
                                 "examples", "launcher", "libqev", "tools", "wrapper"})
            copy.push_back(std::string(QEV_SOURCE_DIR) + "/" + part);
        copy.push_back(src);
        ChildResult r = runIn("/", copy);
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        copyFile(std::string(QEV_SOURCE_DIR) + "/scripts/copyright-notices", src + "/scripts/copyright-notices",
                 0755);
        if (c.trusts)
            writeFile(src + "/debian/settings.cmake", "set(QEV_TRUSTED_KEYS " + pub + " CACHE STRING \"\")\n");
        std::vector<std::string> env = {"HOME=/tmp", "DEB_BUILD_OPTIONS=parallel=4",
                                        "SOURCE_DATE_EPOCH=" + std::string(kEpoch)};
        if (c.givesKey)
            env.push_back("QEV_PACKAGE_KEY=" + key);
        r = runIn(src, {"/usr/bin/env", "dpkg-buildpackage", "-us", "-uc", "-b"}, env);
        if (c.trusts && !c.givesKey) {
            EXPECT_NE(r.exitStatus, 0);
            EXPECT_NE((r.out + r.err).find("checks qev.sig's signature: give the packager's private key with -k"),
                      std::string::npos)
                << r.out << r.err;
            continue;
        }
        ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
        const std::string a = arch();
        std::vector<std::string> debs;
        for (const std::string &e : treeEntries(tmp.path()))
            if (e.size() > 4 && e.compare(e.size() - 4, 4, ".deb") == 0)
                debs.push_back(e);
        EXPECT_EQ(debs, (std::vector<std::string>{"qev-author-kit_" + kVersion + "_all.deb",
                                                  "qev-dbgsym_" + kVersion + "_" + a + ".deb",
                                                  "qev_" + kVersion + "_" + a + ".deb"}));
        std::string deb = tmp / ("qev_" + kVersion + "_" + a + ".deb");
        EXPECT_NE(dpkgField(deb, "Depends").find("libdigest-sha3-perl"), std::string::npos);
        r = runIn(tmp.path(),
                  {"/usr/bin/env", "lintian", "--no-cfg", "--pedantic", "--fail-on", "error,warning,pedantic",
                   tmp / ("qev_" + kVersion + "_" + a + ".changes")},
                  {"HOME=/tmp"});
        EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
        // The demo is the chain authors' own: no file of unknown licence.
        r = runIn("/", {"/usr/bin/env", "dpkg-deb", "-x", deb, tmp / "root"});
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(readFile(tmp / "root/usr/share/doc/qev/copyright").find("unknown"), std::string::npos);
        EXPECT_EQ(fileExists(tmp / "root/opt/qev/qev.sig.ed25519"), c.givesKey);
        std::vector<std::string> launch = {tmp / "root/opt/qev/cqev"};
        if (getuid() != 0)
            launch.push_back("--unpriv");
        r = runIn(tmp.path(), launch, {"HOME=/tmp"});
        EXPECT_NE(r.out.find(kGenuine), std::string::npos) << r.out << r.err;
    }
}

// Without SOURCE_DATE_EPOCH the packages take the time of the chain source's
// last change: an application tree that a build generated, touched again,
// changes nothing.
TEST(PackagingRelease, DefaultTimeIsTheSourcesNotTheApplications)
{
    std::string skip = missingReleaseTools();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    TempDir tmp;
    std::string app = demoRelease(tmp, "one");
    std::vector<std::string> options = {"-c", appCopyright(tmp)};
    std::string deb = "qev_" + kVersion + "_" + arch() + ".deb";
    ChildResult r = release(tmp / "out1", app, "", options);
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    time_t later = time(nullptr) + 100000;
    struct timespec times[2] = {{later, 0}, {later, 0}};
    for (const std::string &f : treeEntries(app))
        ASSERT_EQ(utimensat(AT_FDCWD, (app + "/" + f).c_str(), times, 0), 0) << f;
    r = release(tmp / "out2", app, "", options);
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_TRUE(readFile(tmp / ("out1/" + deb)) == readFile(tmp / ("out2/" + deb)));
    // Its contents are all of one time, before the application's.
    ChildResult list = runIn("/", {"/usr/bin/env", "dpkg-deb", "--fsys-tarfile", tmp / ("out2/" + deb)});
    ASSERT_EQ(list.exitStatus, 0);
    writeFile(tmp / "data.tar", list.out);
    ChildResult t = runIn("/", {"/usr/bin/env", "tar", "--list", "--full-time", "-vf", tmp / "data.tar"}, {"TZ=UTC"});
    std::vector<std::string> lines = splitLines(t.out);
    ASSERT_FALSE(lines.empty());
    std::string stamp = lines[0].substr(lines[0].find(" 20"), 20);
    char appTime[32];
    struct tm utc;
    gmtime_r(&later, &utc);
    strftime(appTime, sizeof appTime, " %Y-%m-%d %H:%M:%S", &utc);
    EXPECT_LT(stamp, std::string(appTime)) << stamp;
    for (const std::string &l : lines)
        EXPECT_NE(l.find(stamp), std::string::npos) << l;
}
