/* The launcher's environment and argument lists for the wrapper, by what
 * must hold of them. Input: byte 0 = GUI flag and start time, then
 * NUL-separated strings; a string that is exactly "--" ends the environment
 * and starts the arguments. */
#include <string.h>

#include <string>
#include <vector>

#include "common/unsafe_env.h"
#include "fuzz_support.h"
#include "launcher/handoff_lists.h"
#include "split_input.h"

static std::string nameOf(const std::string &entry)
{
    return entry.substr(0, entry.find('='));
}

static const std::string *lookup(const std::vector<std::string> &env, const std::string &name)
{
    for (const std::string &e : env)
        if (e.compare(0, name.size() + 1, name + "=") == 0)
            return &e;
    return nullptr;
}

/* A few things that must never reach the wrapper, checked apart from the
 * table that the unsafe-variable test reads. */
static bool plainlyUnsafe(const std::string &entry)
{
    std::string name = nameOf(entry);
    size_t eq = entry.find('=');
    return name.compare(0, 3, "LD_") == 0 || name == "IFS" || name == "BASH_ENV" || name == "PERL5LIB" ||
           name == "PERL5OPT" || (eq != std::string::npos && entry.compare(eq + 1, 2, "()") == 0);
}

/* The GUI entries the list must begin with: DISPLAY as inherited, and
 * XAUTHORITY as inherited or else in the home of the user who started
 * the chain (root's own for root or nobody known); one the unsafe-variable
 * test refuses is not added. */
static std::vector<std::string> guiEntries(const std::vector<std::string> &env)
{
    std::vector<std::string> gui;
    if (const std::string *display = lookup(env, "DISPLAY"))
        gui.push_back(*display);
    if (const std::string *xauth = lookup(env, "XAUTHORITY")) {
        gui.push_back(*xauth);
    } else {
        const std::string *user = lookup(env, "SUDO_USER");
        if (user == nullptr)
            user = lookup(env, "USER");
        std::string name = user == nullptr ? "root" : user->substr(user->find('=') + 1);
        gui.push_back(name == "root" ? std::string("XAUTHORITY=/root/.Xauthority")
                                     : "XAUTHORITY=/home/" + name + "/.Xauthority");
    }
    std::vector<std::string> safe;
    for (const std::string &g : gui)
        if (!isunsafeenv(g.c_str()))
            safe.push_back(g);
    return safe;
}

static std::vector<std::string> taken(char **list)
{
    std::vector<std::string> out;
    for (size_t i = 0; list[i] != nullptr; ++i)
        out.push_back(list[i]);
    freeVector(list);
    return out;
}

static void checkEnvList(const std::vector<std::string> &env, int gui)
{
    char **envv = heapVector(env);
    char **list = buildenvlist(envv, gui);
    freeVector(envv);
    if (list == nullptr)
        qevfuzzFail("environment list");
    std::vector<std::string> got = taken(list);

    std::vector<std::string> first = gui ? guiEntries(env) : std::vector<std::string>();
    if (got.size() < first.size())
        qevfuzzFail("the GUI entries are missing");
    for (size_t g = 0; g < first.size(); ++g)
        if (got[g] != first[g])
            qevfuzzFail("the GUI entries are not first");
    for (const std::string &e : got)
        if (e.find('=') == std::string::npos || isunsafeenv(e.c_str()) || plainlyUnsafe(e))
            qevfuzzFail("an unsafe or nameless entry survived");

    /* After them, exactly the inherited entries that have a value, are safe
     * and are not named like a GUI entry, in their order: none invented,
     * none lost, none reordered. */
    size_t next = first.size();
    for (const std::string &e : env) {
        bool replaced = false;
        for (const std::string &g : first)
            replaced = replaced || nameOf(g) == nameOf(e);
        if (e.find('=') == std::string::npos || isunsafeenv(e.c_str()) || replaced)
            continue;
        if (next >= got.size() || got[next] != e)
            qevfuzzFail("an inherited entry is missing or out of order");
        ++next;
    }
    if (next != got.size())
        qevfuzzFail("an entry was invented");
}

static void checkArgList(std::vector<std::string> args, int starttime)
{
    args.insert(args.begin(), "/opt/app/cqev");
    char **argv = heapVector(args);
    char **list = buildarglist(static_cast<int>(args.size()), argv, "/opt/app/lib64", "/home/u", starttime);
    freeVector(argv);
    if (list == nullptr)
        qevfuzzFail("argument list");
    std::vector<std::string> got = taken(list);
    const std::vector<std::string> fixed = {"/opt/app/lib64/cqev64", "/opt/app/lib64/cqev64",
                                            "--localCmdDir=/home/u",
                                            "--starttime=" + std::to_string(starttime)};
    if (got.size() != fixed.size() + args.size() - 1)
        qevfuzzFail("argument list length");
    for (size_t i = 0; i < fixed.size(); ++i)
        if (got[i] != fixed[i])
            qevfuzzFail("a fixed argument differs");
    /* Each user argument keeps every printable byte, in order, and nothing else. */
    for (size_t a = 1; a < args.size(); ++a) {
        const std::string &out = got[fixed.size() + a - 1];
        size_t at = 0;
        for (unsigned char c : args[a]) {
            if (c < 0x20 || c > 0x7f)
                continue;
            if (at >= out.size() || static_cast<unsigned char>(out[at]) != c)
                qevfuzzFail("an argument lost or changed a printable byte");
            ++at;
        }
        if (at != out.size())
            qevfuzzFail("an argument gained bytes");
    }
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    int gui = data[0] & 1;
    int starttime = static_cast<int>((data[0] * 16777259u) & 0x7fffffffu);
    std::vector<std::string> env, args;
    bool inArgs = false;
    for (const std::string &p : splitInput(data + 1, size - 1)) {
        if (!inArgs && p == "--") {
            inArgs = true;
            continue;
        }
        (inArgs ? args : env).push_back(p);
    }
    checkEnvList(env, gui);
    checkArgList(args, starttime);
    return 0;
}
