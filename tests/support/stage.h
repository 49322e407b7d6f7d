// Test installations: the one routine that lays them out from the built
// programs and the fixtures, and the archives cqev-remote unpacks.
#ifndef QEV_TESTS_STAGE_H
#define QEV_TESTS_STAGE_H

#include <string>

// What goes into an installation; an empty member is left out.
struct StagePlan {
    bool launchers = false; // cqev, cqev-remote and the link qev -> cqev
    std::string wrapper;    // the program copied to lib64/cqev64
    std::string runtime;    // the library copied to lib64/libqev.so
    std::string mainModule; // the file copied to bin/QEV.pm
    std::string mainText;   // or the text written as bin/QEV.pm
    std::string sigText;    // the text written as qev.sig
    bool bin = false;       // bin/ even with nothing in it
};

// The whole built chain (launchers, cqev64, libqev.so) running mainModule.
StagePlan builtChain(const std::string &mainModule);

// Lays out dir (created with its parents) as plan says.
void stageInstallation(const std::string &dir, const StagePlan &plan);

// Packs dir/lib64 and dir/bin into dir/lib64.tar.gz and dir/bin.tar.gz and
// lists both in dir/qev.sig, as cqev-remote takes them; the trees themselves
// stay only with keepTrees. Throws where tar fails.
void packArchives(const std::string &dir, bool keepTrees);

#endif
