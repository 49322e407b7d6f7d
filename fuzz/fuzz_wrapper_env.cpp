/* The wrapper's application environment over arbitrary inherited
 * environments (NUL-separated entries), by what must hold of it: the forced
 * PATH entry first, extended only by absolute directories of the inherited
 * search path, in their order; no entry that could load or run the caller's
 * code; the inherited entries it keeps in their order, none invented, none
 * dropped without a reason. */
#include <string.h>

#include <string>
#include <vector>

#include "common/string_assembly.h"
#include "common/unsafe_env.h"
#include "fuzz_support.h"
#include "split_input.h"
#include "wrapper/app_env.h"

static std::vector<std::string> colonSplit(const std::string &s)
{
    std::vector<std::string> parts(1);
    for (char c : s) {
        if (c == ':')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

static bool startsWith(const std::string &s, const char *prefix)
{
    return s.compare(0, strlen(prefix), prefix) == 0;
}

/* A few of the names that must never reach the application, checked apart
 * from the table that the unsafe-variable test reads. */
static bool plainlyUnsafe(const std::string &entry)
{
    static const char *const names[] = {"IFS", "ENV", "BASH_ENV", "PERL5LIB", "PERL5OPT", "PERLLIB",
                                        "GCONV_PATH", "GLIBC_TUNABLES", "NODE_OPTIONS"};
    size_t eq = entry.find('=');
    std::string name = entry.substr(0, eq);
    std::string value = eq == std::string::npos ? "" : entry.substr(eq + 1);
    for (const char *n : names)
        if (name == n)
            return true;
    return startsWith(name, "LD_") || startsWith(name, "MALLOC_") || startsWith(name, "PYTHON") ||
           startsWith(value, "()");
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> env = splitInput(data, size);
    if (size == 0)
        env.clear();
    std::string inheritedPath;
    bool hasPath = false;
    for (const std::string &e : env)
        if (startsWith(e, "PATH=")) {
            inheritedPath = e.substr(5);
            hasPath = true;
            break;
        }

    /* stringCat ends the process past its limit: that path is its own target's. */
    char *dirs = absolutepathdirs(inheritedPath.c_str());
    if (dirs == nullptr)
        qevfuzzFail("absolutepathdirs");
    size_t entryLength = strlen(QEV_APP_PATH_ENTRY) + strlen(dirs);
    free(dirs);
    if (entryLength > QEV_STRING_LIMIT)
        return 0;

    char **inherited = heapVector(env);
    char **myenv = makeappenv(inherited);
    std::vector<std::string> got;
    for (size_t i = 0; myenv[i] != nullptr; ++i)
        got.push_back(myenv[i]);
    freeappvector(myenv);
    freeVector(inherited);

    /* The forced entry first, then only absolute directories of the
     * inherited PATH: a subsequence of its parts, and every absolute one. */
    if (got.empty() || !startsWith(got[0], QEV_APP_PATH_ENTRY))
        qevfuzzFail("the forced PATH entry is not first");
    const std::string entry0 = got[0];
    std::string added = entry0.substr(strlen(QEV_APP_PATH_ENTRY));
    std::vector<std::string> addedDirs;
    if (!added.empty()) {
        if (added[0] != ':')
            qevfuzzFail("the forced PATH entry is extended without a colon");
        addedDirs = colonSplit(added.substr(1));
    }
    std::vector<std::string> absolute;
    if (hasPath)
        for (const std::string &dir : colonSplit(inheritedPath))
            if (!dir.empty() && dir[0] == '/')
                absolute.push_back(dir);
    for (const std::string &dir : addedDirs)
        if (dir.empty() || dir[0] != '/')
            qevfuzzFail("an empty or relative directory in the forced PATH entry");
    if (addedDirs != absolute)
        qevfuzzFail("the forced PATH entry lost, invented or reordered a directory");

    /* The rest: inherited entries in their order, each with a name that is
     * not part of the PATH entry (so no second PATH), none unsafe. */
    size_t from = 0;
    for (size_t i = 1; i < got.size(); ++i) {
        const std::string &e = got[i];
        size_t eq = e.find('=');
        if (eq == std::string::npos || eq == 0)
            qevfuzzFail("an entry without a name");
        if (entry0.find(e.substr(0, eq)) != std::string::npos)
            qevfuzzFail("an entry named like a part of the PATH entry");
        if (isunsafeenv(e.c_str()) || plainlyUnsafe(e))
            qevfuzzFail("an unsafe entry survived");
        while (from < env.size() && env[from] != e)
            ++from;
        if (from == env.size())
            qevfuzzFail("an entry invented or out of order");
        ++from;
    }

    /* Every inherited entry appenvdrops keeps is there, in order; and it
     * drops none without one of its reasons. */
    size_t next = 1;
    for (const std::string &e : env) {
        int drops = appenvdrops(entry0.c_str(), e.c_str());
        size_t eq = e.find('=');
        bool reason = eq == std::string::npos || eq == 0 || isunsafeenv(e.c_str()) ||
                      entry0.find(e.substr(0, eq)) != std::string::npos;
        if (drops != (reason ? 1 : 0))
            qevfuzzFail("appenvdrops differs from its reasons");
        if (plainlyUnsafe(e) && !drops)
            qevfuzzFail("appenvdrops keeps an unsafe entry");
        if (drops)
            continue;
        if (next >= got.size() || got[next] != e)
            qevfuzzFail("a kept entry is missing");
        ++next;
    }
    if (next != got.size())
        qevfuzzFail("more entries than were kept");
    return 0;
}
