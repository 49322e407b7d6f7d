#include "chain_support.h"

#include "build_settings.h"
#include "files.h"
#include "origin.h"
#include "oracle.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

RecordingInstallation::RecordingInstallation(const std::string &behaviour)
{
    stageInstallation(dir, builtChain(QEV_RECORDER_PL));
    // The closing "1;" gives the file a true value when Perl loads it, whatever the behaviour
    // itself ends with.
    if (!behaviour.empty())
        writeFile(dir + "/bin/behaviour.pl", behaviour + "\n1;\n");
    signApplication(dir); // bin/ is swept before the application runs
    real = canonical(dir);
}

bool RecordingInstallation::appRan() const
{
    return fileExists(dir + "/bin/record.txt");
}

AppRecord RecordingInstallation::record() const
{
    return readAppRecord(dir + "/bin/record.txt");
}

void copyTree(const std::string &from, const std::string &to)
{
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

bool signWithQevSign(const std::string &dir, std::string *err)
{
    err->clear();
#ifdef QEV_TEST_QEV_SIGN
    ProgramRun p;
    p.argv = {QEV_TEST_QEV_SIGN, "-o", dir + "/qev.sig", dir + "/bin", dir + "/lib64"};
    if (!testKeyFile("packager", ".key").empty())
        p.argv.insert(p.argv.begin() + 1, {"-k", testKeyFile("packager", ".key")});
    p.env = {"PATH=/usr/bin:/bin"};
    ChildResult r = runProgram(p);
    if (r.exitStatus != 0) {
        *err = "qev-sign failed: " + r.out + r.err;
        return false;
    }
    return true;
#else
    (void)dir;
    *err = "this build has no qev-sign";
    return false;
#endif
}

void signWithOracle(const std::string &dir, const std::vector<std::string> &files)
{
    std::string key = installKeyText();
    std::string sig;
    for (const std::string &f : files)
        sig += oracleFileHmac(key, f) + "\n";
    writeFile(dir + "/qev.sig", sig);
}

void signApplication(const std::string &dir)
{
    std::vector<std::string> files = {dir + "/lib64/libqev.so"};
    // is_regular_file follows links, so the second test is what leaves out a link to a file. The
    // walk takes bin/ as it is now, including a record.txt left by an earlier run.
    for (const auto &entry : fs::recursive_directory_iterator(dir + "/bin"))
        if (entry.is_regular_file() && !entry.is_symlink())
            files.push_back(entry.path().string());
    signWithOracle(dir, files);
}

ChildResult runChain(const std::string &dir, const std::vector<std::string> &args,
                     const std::vector<std::string> &env, const std::string &cwd, bool unprivileged,
                     const std::string &program)
{
    ProgramRun p;
    p.argv = {dir + "/" + program};
    p.argv.insert(p.argv.end(), args.begin(), args.end());
    p.env = env;
    p.cwd = cwd.empty() ? dir : cwd;
    p.unprivileged = unprivileged;
    return runProgram(p);
}

ReplacementUnderWay::ReplacementUnderWay(const std::string &dir)
    : fd(open((dir + "/.cqev-remote.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
{
    if (fd < 0 || flock(fd, LOCK_EX) != 0)
        throw std::runtime_error("cannot lock " + dir);
}

ReplacementUnderWay::~ReplacementUnderWay()
{
    (void)close(fd); // the lock goes with it; nothing was written
}
