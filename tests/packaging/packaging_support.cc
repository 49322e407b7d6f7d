/*
 * Runs cmake's install step for one component of the build in a fixed environment, and turns the
 * tree it leaves into sorted text that tests can compare. installTools goes through
 * installComponent, which takes its environment from packagingEnv, and describeTree walks the list
 * that treeEntries has sorted. The umask is the one piece of process state changed here, set just
 * before the child runs and put back after it.
 */
#include "packaging_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "files.h"
#include "origin.h"

namespace fs = std::filesystem;

std::vector<std::string> packagingEnv(const std::vector<std::string> &extra)
{
    std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin", "LC_ALL=C"};
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        const char *value = getenv(name);
        if (value != nullptr)
            env.push_back(std::string(name) + "=" + value);
    }
    // Extra entries go last and replace nothing: a second PATH in extra leaves two PATH entries in
    // the result.
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

std::string missingChainPieces()
{
    std::string missing;
#if !defined(QEV_TEST_CQEV) || !defined(QEV_TEST_CQEV_REMOTE)
    missing += " the launchers";
#endif
#ifndef QEV_TEST_CQEV64
    missing += " the wrapper cqev64";
#endif
#ifndef QEV_TEST_LIBQEV
    missing += " libqev.so";
#endif
    // Each piece brings its own leading space, so lacking the launchers and libqev.so gives "not
    // in this build: the launchers libqev.so".
    return missing.empty() ? "" : "not in this build:" + missing;
}

std::string missingToolPieces()
{
#ifdef QEV_TEST_QEV_SIGN
    return "";
#else
    return "not in this build: qev-sign";
#endif
}

std::string demoBinDir()
{
    std::string dir = QEV_TEST_DEMO_BIN;
    return fileExists(dir + "/QEV.pm") ? dir : "";
}

ChildResult installComponent(const std::string &component, const std::string &prefix,
                             const std::string &destdir, unsigned mask)
{
    ProgramRun run;
    run.argv = {QEV_CMAKE_COMMAND, "--install", QEV_BUILD_DIR, "--component", component};
    // Without --prefix cmake uses the prefix the build was configured with; DESTDIR is put in
    // front of whichever prefix applies.
    if (!prefix.empty()) {
        run.argv.push_back("--prefix");
        run.argv.push_back(prefix);
    }
    run.env = packagingEnv();
    if (!destdir.empty())
        run.env.push_back("DESTDIR=" + destdir);
    mode_t old = umask(mask); // inherited by the child
    ChildResult r = runProgram(run);
    umask(old);
    return r;
}

std::string installTools(const std::string &destdir)
{
    ChildResult r = installComponent("tools", destdir);
    if (r.exitStatus != 0)
        throw std::runtime_error("installing the tools failed: " + r.out + r.err);
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(destdir))
        if (e.path().filename() == "qev-package" && e.is_regular_file())
            return e.path().parent_path().string();
    throw std::runtime_error("qev-package is not among the installed tools");
}

std::vector<std::string> treeEntries(const std::string &root)
{
    std::vector<std::string> entries;
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(root))
        entries.push_back(fs::relative(e.path(), root).string());
    // Directory iteration has no specified order, so without the sort two equal trees could give
    // different lists.
    std::sort(entries.begin(), entries.end());
    return entries;
}

unsigned ownerOf(const std::string &path)
{
    struct stat st;
    // lstat reports a symbolic link's own owner, not its target's; ~0u marks a failed lookup.
    return lstat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_uid) : ~0u;
}

std::string describeTree(const std::string &root)
{
    std::ostringstream d;
    for (const std::string &rel : treeEntries(root)) {
        unsigned mode = modeOf(root + "/" + rel);
        // The mode includes the file type, so a plain 0644 file prints as 100644. std::dec keeps
        // the hash below decimal.
        d << rel << " " << std::oct << mode << std::dec;
        if (S_ISREG(mode))
            d << " " << std::hash<std::string>{}(readFile(root + "/" + rel));
        d << "\n";
    }
    // std::hash is only sure to repeat within one run of the program, so compare descriptions in
    // the same process and don't store them.
    return d.str();
}

std::vector<std::string> splitLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final line feed adds no empty line, but inner ones stay: "a\n\nb\n" gives "a", "" and "b".
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool onPath(const std::string &program)
{
    // packagingEnv's PATH lacks the two sbin directories, so a program found only there needs its
    // full path or another PATH.
    for (const char *dir : {"/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"})
        if (access((std::string(dir) + "/" + program).c_str(), X_OK) == 0)
            return true;
    return false;
}

std::vector<std::string> qevPackageArgv(const std::string &qevPackage, const std::vector<std::string> &args)
{
    // With a test key, {"app"} becomes program, -k, key, app; a first argument of -h or one
    // starting with -- leaves the key out.
    std::vector<std::string> argv = {qevPackage};
    // --help and --version come alone, first.
    if (!testKeyFile("packager", ".key").empty() && (args.empty() || (args[0].rfind("--", 0) != 0 && args[0] != "-h")))
        argv.insert(argv.end(), {"-k", testKeyFile("packager", ".key")});
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}
