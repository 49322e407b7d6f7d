/* The wrapper's option scan with its rewriting, then the application's
 * argument vector built from the rewritten entries. Input: NUL-separated
 * command-line entries (entry 0 is the start path). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/globals.h"
#include "fuzz_support.h"
#include "split_input.h"
#include "wrapper/app_argv.h"
#include "wrapper/option_scan.h"
#include "wrapper/wrapper_globals.h"

// Works out from the entries which flags, user name and rewritten text the scan should give, then
// compares scanwrapperoptions, makeappargv and guirequested with that. The scan comes first
// because the other two read the argv it has rewritten. Results arrive in globals that outlive a
// call, so they are reset between inputs.
int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> args = splitInput(data, size);
    for (const std::string &a : args)
        if (a.size() > 2048)
            return 0; /* stringCat would end the process: not this target's concern */
    debugEnabled = 0;
    isremote = 0;
    nofaildeps = 0;
    rungui = 0;

    int wantDebug = 0, wantUnpriv = 0, wantNodep = 0, wantRemote = 0;
    bool wantGui = false;
    std::string wantName;
    bool haveName = false;
    std::vector<std::string> rewritten;
    // Later entries override earlier ones: "-dd" then "-d" leaves debug level 1. Entry 0 is
    // examined too.
    for (const std::string &a : args) {
        std::string r = a;
        if (a == "-dd")
            wantDebug = 2, r = "-d";
        else if (a == "-d" || a == "-ds")
            wantDebug = 1;
        else if (a == "--unpriv")
            wantUnpriv = 1;
        else if (a == "-rs")
            wantRemote = 1;
        else if (a == "--nodep")
            wantNodep = 1, r = "";
        else if (a.compare(0, 18, "--startUpUserName=") == 0) {
            // An empty name is blanked but does not undo an earlier one: after
            // "--startUpUserName=bob" the expected name is still bob.
            if (a.size() == 18)
                r = "";
            else
                wantName = a.substr(18), haveName = true;
        }
        rewritten.push_back(r);
    }
    // The text is searched anywhere within an entry, so "--startUpUserName=--gui" counts too; the
    // start path does not.
    for (size_t i = 1; i < args.size(); ++i)
        if (rewritten[i].find("--gui") != std::string::npos)
            wantGui = true;

    char **argv = heapVector(args);
    int argc = static_cast<int>(args.size());
    int unpriv = scanwrapperoptions(argc, argv);
    if (unpriv != wantUnpriv || debugEnabled != wantDebug || nofaildeps != wantNodep ||
        isremote != wantRemote)
        qevfuzzFail("options set other globals");
    // A null pointer where a name is expected already fails the first test, so the comparison
    // never reads it.
    if (haveName != (startUpUserName != nullptr) || (haveName && wantName != startUpUserName))
        qevfuzzFail("user name");
    for (int i = 0; i < argc; ++i)
        if (rewritten[static_cast<size_t>(i)] != argv[i])
            qevfuzzFail("rewriting differs");

    const char *token = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    char **appv = makeappargv(argc, argv, "/opt/app//bin", token, "/home/u", 42u, nullptr);
    std::vector<std::string> want = {"/opt/app//bin/QEV.pm", "/opt/app//bin/QEV.pm",
                                     std::string("--run") + token, "--localCmdDir=/home/u",
                                     "--starttime=42"};
    for (size_t i = 1; i < rewritten.size(); ++i)
        want.push_back(filtered(rewritten[i]));
    size_t n = 0;
    for (; appv[n] != nullptr; ++n)
        if (n >= want.size() || want[n] != appv[n])
            qevfuzzFail("application argument vector differs");
    // A vector that stops early passes the loop above, so its length is checked here.
    if (n != want.size() || (guirequested(argc, argv) != 0) != wantGui)
        qevfuzzFail("application argument count or gui flag");

    freeVector(appv);
    freeVector(argv);
    // The start of the function does not clear the name, so a leftover would fail the next input.
    free(startUpUserName);
    startUpUserName = nullptr;
    debugEnabled = 0;
    return 0;
}
