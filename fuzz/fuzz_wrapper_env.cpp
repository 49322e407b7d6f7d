/* The wrapper's application environment over arbitrary inherited
 * environments (NUL-separated entries), against the filter rule: the forced
 * PATH entry (the fixed directories, then the inherited absolute ones)
 * first, then every entry whose name is non-empty and no
 * substring of that entry, and that the unsafe-variable test lets through. */
#include <string>
#include <vector>

#include "common/unsafe_env.h"
#include "fuzz_support.h"
#include "split_input.h"
#include "wrapper/app_env.h"

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> env = splitInput(data, size);
    if (size == 0)
        env.clear();
    std::string path;
    for (const std::string &e : env)
        if (e.compare(0, 5, "PATH=") == 0) {
            path = e.substr(5);
            break;
        }
    /* The inherited search path's absolute directories alone: no empty or
     * relative one ever names the working directory. */
    std::string entry0 = QEV_FORCED_PATH;
    for (size_t at = 0;;) {
        size_t colon = path.find(':', at);
        std::string dir = path.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
        if (!dir.empty() && dir[0] == '/')
            entry0 += ":" + dir;
        if (colon == std::string::npos)
            break;
        at = colon + 1;
    }
    if (entry0.size() > 2048)
        return 0; /* stringCat ends the process: that path is its own target's */

    std::vector<std::string> want = {entry0};
    for (const std::string &e : env) {
        size_t eq = e.find('=');
        if (eq == std::string::npos || eq == 0 || entry0.find(e.substr(0, eq)) != std::string::npos ||
            isunsafeenv(e.c_str()))
            continue;
        want.push_back(e);
    }
    char **inherited = heapVector(env);
    char **myenv = makeappenv(inherited);
    size_t n = 0;
    for (; myenv[n] != nullptr; ++n)
        if (n >= want.size() || want[n] != myenv[n])
            qevfuzzFail("application environment differs");
    if (n != want.size())
        qevfuzzFail("application environment length");
    for (const std::string &e : env)
        if (appenvdrops(entry0.c_str(), e.c_str()) !=
            (e.find('=') == std::string::npos || e.find('=') == 0 ||
             entry0.find(e.substr(0, e.find('='))) != std::string::npos || isunsafeenv(e.c_str())))
            qevfuzzFail("appenvdrops differs");
    freeappvector(myenv);
    freeVector(inherited);
    return 0;
}
