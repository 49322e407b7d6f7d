// The built programs carry the hardening they are built for: position
// independent, full RELRO (GNU_RELRO and BIND_NOW), a non-executable stack,
// the stack protector and (outside Debug and sanitizer builds) FORTIFY where
// the C library has it (musl's headers do not); the wrapper has no run path
// (it loads the checked libqev.so itself); the musl launchers carry no
// glibc, no C++ runtime, and cqev no crypto.
#include <gtest/gtest.h>
#include <stdio.h>

#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "child.h"

namespace {

struct Binary {
    const char *name;
    const char *path;
    bool program;     // an executable, not a shared library
    std::string libc; // "musl" or "glibc" for the launchers
};

const std::vector<Binary> kBinaries = {
    {"cqev", QEV_TEST_CQEV, true, QEV_TEST_CQEV_LIBC},
    {"cqev-remote", QEV_TEST_CQEV_REMOTE, true, QEV_TEST_CQEV_REMOTE_LIBC},
    {"cqev64", QEV_TEST_CQEV64, true, ""},
    {"libqev.so", QEV_TEST_LIBQEV, false, ""},
};

// The names of a program's symbols: its whole symbol table when it is
// static (no interpreter, no dynamic symbols), else its dynamic ones.
std::set<std::string> symbolNames(const std::string &file)
{
    bool isStatic = readelf("-l", file).find("INTERP") == std::string::npos;
    std::istringstream lines(readelf(isStatic ? "-s" : "--dyn-syms", file));
    std::set<std::string> names;
    for (std::string line; std::getline(lines, line);) {
        // Num: Value Size Type Bind Vis Ndx Name
        std::istringstream in(line);
        std::vector<std::string> w;
        for (std::string x; in >> x;)
            w.push_back(x);
        if (w.size() >= 8 && w[0].back() == ':')
            names.insert(w[7].substr(0, w[7].find('@')));
    }
    return names;
}

// The entries of the RUNPATH (or RPATH) line of readelf -d, or none.
bool dynamicPath(const std::string &dyn, const std::string &tag, std::vector<std::string> &entries)
{
    std::istringstream lines(dyn);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("(" + tag + ")") == std::string::npos)
            continue;
        size_t open = line.find('[');
        size_t close = line.rfind(']');
        if (open == std::string::npos || close == std::string::npos)
            return false;
        std::string list = line.substr(open + 1, close - open - 1);
        entries.clear();
        size_t at = 0;
        for (;;) {
            size_t colon = list.find(':', at);
            entries.push_back(list.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
            if (colon == std::string::npos)
                break;
            at = colon + 1;
        }
        return true;
    }
    return false;
}

} // namespace

TEST(Hardening, ProgramsArePieWithFullRelroAndNoExecutableStack)
{
    for (const Binary &b : kBinaries) {
        SCOPED_TRACE(b.name);
        std::string header = readelf("-h", b.path);
        EXPECT_NE(header.find("DYN ("), std::string::npos) << header; // PIE or shared object
        std::string dyn = readelf("-d", b.path);
        bool now = dyn.find("(BIND_NOW)") != std::string::npos ||
                   (dyn.find("(FLAGS)") != std::string::npos && dyn.find("BIND_NOW") != std::string::npos) ||
                   (dyn.find("(FLAGS_1)") != std::string::npos && dyn.find(" NOW") != std::string::npos);
        EXPECT_TRUE(now) << dyn;
        if (b.program) {
            EXPECT_NE(dyn.find("PIE"), std::string::npos) << "FLAGS_1 without PIE:\n" << dyn;
        }
        std::string segments = readelf("-l", b.path);
        EXPECT_NE(segments.find("GNU_RELRO"), std::string::npos);
        size_t stack = segments.find("GNU_STACK");
        ASSERT_NE(stack, std::string::npos);
        std::string stackLine = segments.substr(stack, segments.find('\n', stack) - stack);
        EXPECT_EQ(stackLine.find("RWE"), std::string::npos) << stackLine;
    }
}

TEST(Hardening, StackProtectorAndFortifyAreIn)
{
    for (const Binary &b : kBinaries) {
        SCOPED_TRACE(b.name);
        // A static program (no interpreter) has no dynamic symbols: its
        // whole symbol table tells the same.
        bool isStatic = readelf("-l", b.path).find("INTERP") == std::string::npos;
        std::string syms = readelf(isStatic ? "-s" : "--dyn-syms", b.path);
        EXPECT_NE(syms.find("__stack_chk_fail"), std::string::npos);
        if (b.libc == "musl")
            continue; // musl's headers have no fortified functions
#if QEV_TEST_EXPECT_FORTIFY
        // Every program formats text into bounded buffers or prints.
        EXPECT_NE(syms.find("_chk"), std::string::npos) << "no fortified call in " << b.name;
        if (b.program) {
            EXPECT_TRUE(syms.find("__printf_chk") != std::string::npos ||
                        syms.find("__snprintf_chk") != std::string::npos ||
                        syms.find("__fprintf_chk") != std::string::npos);
        }
#endif
    }
}

TEST(Hardening, WrapperAndRuntimeLibraryPackTheirRelativeRelocations)
{
#if QEV_TEST_PACKED_RELOCS
    for (const char *file : {QEV_TEST_CQEV64, QEV_TEST_LIBQEV}) {
        SCOPED_TRACE(file);
        std::string dyn = readelf("-d", file);
        EXPECT_NE(dyn.find("(RELR)"), std::string::npos) << dyn;
    }
#else
    GTEST_SKIP() << "the linker has no -z pack-relative-relocs";
#endif
}

TEST(Hardening, WrapperHasNoRunPath)
{
    std::string dyn = readelf("-d", QEV_TEST_CQEV64);
    std::vector<std::string> runpath, rpath;
    EXPECT_FALSE(dynamicPath(dyn, "RPATH", rpath)) << dyn;
    EXPECT_FALSE(dynamicPath(dyn, "RUNPATH", runpath)) << dyn;
    EXPECT_EQ(dyn.find("libqev.so"), std::string::npos) << "libqev.so is loaded by the wrapper, not the loader";
    // The launchers load nothing of their own.
    for (const char *launcher : {QEV_TEST_CQEV, QEV_TEST_CQEV_REMOTE}) {
        std::string ldyn = readelf("-d", launcher);
        EXPECT_FALSE(dynamicPath(ldyn, "RPATH", rpath)) << launcher;
        EXPECT_FALSE(dynamicPath(ldyn, "RUNPATH", runpath)) << launcher;
#if !QEV_TEST_SANITIZED
        if (std::string(launcher) == QEV_TEST_CQEV) {
            // Static: no shared library to find or relocate before the exec.
            EXPECT_EQ(ldyn.find("(NEEDED)"), std::string::npos) << launcher << "\n" << ldyn;
            EXPECT_EQ(readelf("-l", launcher).find("INTERP"), std::string::npos) << launcher;
            continue;
        }
        // cqev-remote takes the system's crypto libraries, which their
        // security updates reach, and nothing else but the C library.
        std::istringstream lines(ldyn);
        std::set<std::string> needed;
        for (std::string line; std::getline(lines, line);) {
            size_t open = line.find("(NEEDED)") != std::string::npos ? line.find('[') : std::string::npos;
            if (open != std::string::npos)
                needed.insert(line.substr(open + 1, line.find(']', open) - open - 1));
        }
        EXPECT_EQ(needed, (std::set<std::string>{"libc.so.6", "libnettle.so.8", "libsodium.so.23"})) << ldyn;
#endif
    }
}

TEST(Hardening, MuslLaunchersCarryOnlyWhatTheyUse)
{
#if !QEV_TEST_SANITIZED
    // Where musl is installed, the launchers that need no crypto are built
    // on it; a silent fallback to glibc would only show as a slower start.
    if (access("/usr/lib/x86_64-linux-musl/libc.a", F_OK) == 0) {
        EXPECT_EQ(std::string(QEV_TEST_CQEV_LIBC), "musl");
    }
#endif
    struct Forbidden {
        const char *symbol;
        const char *what;
        bool cryptoToo; // also forbidden in a launcher that verifies files
    };
    const Forbidden forbidden[] = {
        {"_dl_relocate_static_pie", "glibc's static start-up", true},
        {"__libc_setup_tls", "glibc's static start-up", true},
        {"__gxx_personality_v0", "the C++ runtime", true},
        {"__cxa_begin_catch", "the C++ runtime", true},
        {"_Unwind_Resume", "unwinding", true},
        {"nettle_sha3_256_update", "Nettle", false},
        {"crypto_sign_verify_detached", "libsodium", false},
    };
    int checked = 0;
    for (const Binary &b : kBinaries) {
        if (b.libc != "musl")
            continue;
        SCOPED_TRACE(b.name);
        ++checked;
        std::set<std::string> names = symbolNames(b.path);
        EXPECT_EQ(names.count("__init_libc"), 1u) << "not musl's start-up";
        bool crypto = std::string(b.name) == "cqev-remote";
        for (const Forbidden &f : forbidden)
            if (f.cryptoToo || !crypto) {
                EXPECT_EQ(names.count(f.symbol), 0u) << f.symbol << ": " << f.what << " linked in";
            }
    }
    if (checked == 0)
        GTEST_SKIP() << "no launcher is built on musl here";
}
