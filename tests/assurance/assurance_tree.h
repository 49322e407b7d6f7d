// A temporary installation of the built programs with the stand-in runtime
// library, for the assurance tests that run the whole chain.
#ifndef QEV_TESTS_ASSURANCE_TREE_H
#define QEV_TESTS_ASSURANCE_TREE_H

#include <string>
#include <vector>

#include "child.h"
#include "files.h"

struct AssuranceTree {
    TempDir root;
    std::string inst; // the installation directory, without a trailing "/"
    AssuranceTree();  // lays out cqev, cqev-remote, qev.sig, lib64, bin and the archives
    std::string statusPath() const { return inst + "/qev-remote-results/ApplicationLogs/status.txt"; }
    std::string reportPath() const { return inst + "/fixture-ran.txt"; }
};

// The plain environment the chain runs with, plus the extra entries.
std::vector<std::string> chainEnv(const std::vector<std::string> &extra = {});

// Every status line the programs write, as written (tags filled in).
bool isKnownStatusLine(const std::string &line);

#endif
