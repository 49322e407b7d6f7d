/*
 * Builds the throwaway installation that the assurance tests run, and supplies the environment and
 * the status-line check they use with it. Constructing an AssuranceTree stages the files and then
 * packs the archives, so a test can start a launcher at once or first swap files under inst.
 */
#include "assurance_tree.h"

#include <stdlib.h>

#include <set>
#include <stdexcept>

#include "stage.h"

AssuranceTree::AssuranceTree()
{
    // One level below root, so that a test's own files, such as failalloc.log, lie outside the
    // installation.
    inst = root / "inst";
    StagePlan plan;
    plan.launchers = true;
    plan.wrapper = QEV_TEST_CQEV64;
    plan.runtime = QEV_TEST_FIXTURE_LIBQEV;
    plan.mainText = "print \"fixture\\n\";\n";
    plan.sigText = "00a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f\n"
                   "ff00112233445566778899aabbccddeeff00112233445566778899aabbccddee\n"
                   "7c0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcd\n";
    stageInstallation(inst, plan);
    // Comes after staging because it works on the directory filled there.
    packArchives(inst, true);
}

std::vector<std::string> chainEnv(const std::vector<std::string> &extra)
{
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=/root", "LANG=C"};
    // Appended without replacing: an extra "PATH=/x" gives four entries, two of them PATH.
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

bool isKnownStatusLine(const std::string &line)
{
    // Each entry keeps its newline, since the match covers the whole line: "Wrapper: start up."
    // cut off before its newline is unknown, and so is an empty string. A changed message must be
    // changed here too.
    static const std::set<std::string> known = {
        "launcher: determine base path.\n",
        "Error: launcher - Spaces in path are not supported.\n",
        "Error: launcher - installation not trusted.\n",
        "Error: wrapper - installation not trusted.\n",
        "launcher: Extracting lib, bin folders.\n",
        "Error: launcher - Error extracting bin folder.\n",
        "Error: launcher - lib64.tar.gz is not signed.\n",
        "Error: launcher - bin.tar.gz is not signed.\n",
        "Error: launcher - cannot lock the installation.\n",
        "launcher: verify file signatures.\n",
        "!launcher: initialization complete -- start Wrapper.\n",
        "Error: launcher - cannot start the wrapper.\n",
        "Error: wrapper - cannot load the runtime library.\n",
        "Error stringCat - argument too long.\n",
        "Error stringCat - malloc failed.\n",
        "Error unable to open qev signature file.\n",
        "Error short read on qev.sig file.\n",
        "Error init sigtable: malloc failed qevsigs file.\n",
        "wrapperinitializing status file.\n",
        "wrapper: Error - insufficient privilege.\n",
        "Wrapper: start up.\n",
        "Wrapper: verify file signatures.\n",
        "Wrapper: env and argv updated.\n",
        "Wrapper: initialization complete. Start application.\n",
        "Error: wrapper-Error open signature file Exiting.\n",
        "wrapper:Error getfsig - error allocating memory.\n",
        "Error: wrapper-Error getfsig: setting up hmac.\n",
        "Error: wrapper-Error read signature file Exiting.\n",
    };
    return known.count(line) != 0;
}
