// Test installations staged from the built programs, and runs of the real
// chain cqev -> cqev64 -> libqev.so -> bin/QEV.pm through them.
#ifndef QEV_TESTS_CHAIN_SUPPORT_H
#define QEV_TESTS_CHAIN_SUPPORT_H

#include "child.h"

#include <string>
#include <vector>

// Copies the launchers (and the qev link), lib64/cqev64 and lib64/libqev.so
// into dir, and mainModule as bin/QEV.pm.
void stageChain(const std::string &dir, const std::string &mainModule);
// Copies a whole directory tree (the demo application's bin/, say).
void copyTree(const std::string &from, const std::string &to);
// qev.sig over bin/ and lib64/, written by the built qev-sign; false when
// this build has no qev-sign or it failed (err says which).
bool signWithQevSign(const std::string &dir, std::string *err);
// qev.sig with one record per given file, computed by the oracle.
void signWithOracle(const std::string &dir, const std::vector<std::string> &files);
// qev.sig over every regular file below dir/bin and dir/lib64/libqev.so, by
// the oracle: the application as it stands passes the start-up sweep.
void signApplication(const std::string &dir);

// The template rendered for a start time, each %x as lowercase hex.
std::string renderTemplate(unsigned starttime);

// Runs dir/program with exactly args after it, the environment env and the
// working directory cwd (dir when empty).
ChildResult runChain(const std::string &dir, const std::vector<std::string> &args,
                     const std::vector<std::string> &env, const std::string &cwd = "",
                     bool unprivileged = false, const std::string &program = "cqev");

#endif
