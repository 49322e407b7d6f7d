/* The launcher's environment and argument lists for the wrapper. Input:
 * byte 0 = GUI flag and start time, then NUL-separated strings; a string
 * that is exactly "--" ends the environment and starts the arguments. */
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/unsafe_env.h"
#include "fuzz_support.h"
#include "launcher/handoff_lists.h"
#include "split_input.h"

static std::string value(const std::vector<std::string> &env, const std::string &name, bool &found)
{
    for (const std::string &e : env)
        if (e.compare(0, name.size() + 1, name + "=") == 0) {
            found = true;
            return e.substr(name.size() + 1);
        }
    found = false;
    return "";
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    int gui = data[0] & 1;
    int starttime = static_cast<int>((data[0] * 16777259u) & 0x7fffffffu);
    std::vector<std::string> parts = splitInput(data + 1, size - 1);
    std::vector<std::string> env, args;
    bool inArgs = false;
    for (const std::string &p : parts) {
        if (!inArgs && p == "--") {
            inArgs = true;
            continue;
        }
        (inArgs ? args : env).push_back(p);
    }
    args.insert(args.begin(), "/opt/app/cqev");

    /* Environment list. */
    char **envv = heapVector(env);
    char **list = buildEnvList(envv, gui);
    if (list == nullptr)
        qevfuzzFail("environment list");
    std::vector<std::string> want;
    if (gui) {
        bool has;
        std::string display = value(env, "DISPLAY", has);
        if (has)
            want.push_back("DISPLAY=" + display);
        std::string xauth = value(env, "XAUTHORITY", has);
        if (has) {
            want.push_back("XAUTHORITY=" + xauth);
        } else {
            std::string user = value(env, "SUDO_USER", has);
            if (!has)
                user = value(env, "USER", has);
            want.push_back(!has || user == "root" ? std::string("XAUTHORITY=/root/.Xauthority")
                                                  : "XAUTHORITY=/home/" + user + "/.Xauthority");
        }
        /* A GUI entry whose value the unsafe-variable test refuses is not added. */
        want.erase(std::remove_if(want.begin(), want.end(),
                                  [](const std::string &w) { return isunsafeenv(w.c_str()) != 0; }),
                   want.end());
    }
    size_t added = want.size();
    for (const std::string &e : env) {
        size_t eq = e.find('=');
        if (eq == std::string::npos || isunsafeenv(e.c_str()))
            continue;
        bool replaced = false;
        for (size_t g = 0; g < added; ++g)
            if (want[g].compare(0, eq + 1, e, 0, eq + 1) == 0)
                replaced = true;
        if (!replaced)
            want.push_back(e);
    }
    size_t i = 0;
    for (; list[i] != nullptr; ++i)
        if (i >= want.size() || want[i] != list[i])
            qevfuzzFail("environment list differs");
    if (i != want.size() || i > env.size() + 3)
        qevfuzzFail("environment list length");
    freeVector(list);
    freeVector(envv);

    /* Argument list; every fixed entry stays under the string limit. */
    char **argv = heapVector(args);
    const char *bin = "/opt/app/lib64";
    list = buildArgList(static_cast<int>(args.size()), argv, bin, "/home/u", starttime);
    if (list == nullptr)
        qevfuzzFail("argument list");
    std::vector<std::string> wantArgs = {"/opt/app/lib64/cqev64", "/opt/app/lib64/cqev64",
                                         "--localCmdDir=/home/u",
                                         "--starttime=" + std::to_string(starttime)};
    for (size_t a = 1; a < args.size(); ++a)
        wantArgs.push_back(filtered(args[a]));
    for (i = 0; list[i] != nullptr; ++i)
        if (i >= wantArgs.size() || wantArgs[i] != list[i])
            qevfuzzFail("argument list differs");
    if (i != wantArgs.size())
        qevfuzzFail("argument list length");
    freeVector(list);
    freeVector(argv);
    return 0;
}
