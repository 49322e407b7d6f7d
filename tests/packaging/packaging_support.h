// Installing this build into temporary trees, and running what lands there.
#ifndef QEV_TESTS_PACKAGING_SUPPORT_H
#define QEV_TESTS_PACKAGING_SUPPORT_H

#include <string>
#include <vector>

#include "child.h"
#include "files.h"

// A scrubbed environment: a fixed PATH, the sanitizers' options when set,
// and extra entries.
std::vector<std::string> packagingEnv(const std::vector<std::string> &extra = {});

// What is missing from the build for a whole installation ("" when nothing):
// a reason to skip.
std::string missingChainPieces();
// The same for the tools component (qev-sign).
std::string missingToolPieces();
// The demo application's bin directory in the build tree, or "" when it has
// not been built.
std::string demoBinDir();

// cmake --install of one component of this build under prefix (and destdir
// when given), with the given umask.
ChildResult installComponent(const std::string &component, const std::string &prefix,
                             const std::string &destdir = "", unsigned mask = 022);

// Installs the tools with the prefix destdir and returns the directory that holds
// qev-package (found in the tree, wherever the build put it).
std::string installTools(const std::string &destdir);

// qev-package's program and its -k with the build's test key, then args.
std::vector<std::string> qevPackageArgv(const std::string &qevPackage, const std::vector<std::string> &args);

// Every entry below root as a path relative to it, sorted ("" excluded).
std::vector<std::string> treeEntries(const std::string &root);

// The lines of a text, without their line feeds.
std::vector<std::string> splitLines(const std::string &text);

// True when program is an executable in one of the system's program
// directories.
bool onPath(const std::string &program);

// Every entry below root with its mode and, for a file, a hash of its
// content, one a line: equal for two trees that hold the same.
std::string describeTree(const std::string &root);
unsigned ownerOf(const std::string &path);

#endif
