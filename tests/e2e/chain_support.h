// Test installations staged from the built programs, and runs of the real
// chain cqev -> cqev64 -> libqev.so -> bin/QEV.pm through them.
#ifndef QEV_TESTS_CHAIN_SUPPORT_H
#define QEV_TESTS_CHAIN_SUPPORT_H

#include "app_record.h"
#include "child.h"
#include "files.h"
#include "stage.h"

#include <string>
#include <vector>

// A signed installation of the built chain running the recording
// application (libqev/fixtures/recorder.pl), with behaviour.pl run after the
// record when given.
struct RecordingInstallation {
    TempDir tmp;
    std::string dir = tmp / "inst";
    std::string real; // as the programs resolve it
    explicit RecordingInstallation(const std::string &behaviour = "");
    bool appRan() const;
    AppRecord record() const;
};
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

// Holds dir's installation lock exclusively while it lives, as cqev-remote
// does while it replaces lib64/ and bin/.
struct ReplacementUnderWay : Unique {
    int fd;
    explicit ReplacementUnderWay(const std::string &dir);
    ~ReplacementUnderWay();
};

// Runs dir/program with exactly args after it, the environment env and the
// working directory cwd (dir when empty).
ChildResult runChain(const std::string &dir, const std::vector<std::string> &args,
                     const std::vector<std::string> &env, const std::string &cwd = "",
                     bool unprivileged = false, const std::string &program = "cqev");

#endif
