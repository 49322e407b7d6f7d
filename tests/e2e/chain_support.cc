#include "chain_support.h"

#include "build_settings.h"
#include "files.h"
#include "oracle.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

void stageChain(const std::string &dir, const std::string &mainModule)
{
    makeDirs(dir + "/lib64");
    makeDirs(dir + "/bin");
    copyFile(QEV_TEST_CQEV, dir + "/cqev", 0755);
    copyFile(QEV_TEST_CQEV_REMOTE, dir + "/cqev-remote", 0755);
    if (symlink("cqev", (dir + "/qev").c_str()) != 0)
        throw std::runtime_error("cannot link " + dir + "/qev");
    copyFile(QEV_TEST_CQEV64, dir + "/lib64/cqev64", 0755);
    copyFile(QEV_TEST_LIBQEV, dir + "/lib64/libqev.so", 0644);
    copyFile(mainModule, dir + "/bin/QEV.pm", 0644);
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
    for (const auto &entry : fs::recursive_directory_iterator(dir + "/bin"))
        if (entry.is_regular_file() && !entry.is_symlink())
            files.push_back(entry.path().string());
    signWithOracle(dir, files);
}

std::string renderTemplate(unsigned starttime)
{
    char hex[16];
    snprintf(hex, sizeof hex, "%x", starttime);
    std::string text = QEV_TOKEN_TEMPLATE;
    for (size_t at = text.find("%x"); at != std::string::npos; at = text.find("%x", at + 1))
        text.replace(at, 2, hex);
    return text;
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
