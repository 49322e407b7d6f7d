/*
 * Builds the environment and argument vectors that the launcher passes to execve, each a
 * null-terminated heap array whose entries are separate heap strings, so that cleanup_resources
 * can free them one by one. The GUI entries are settled first, because the copy loop then drops
 * inherited variables of the same names. Both copy loops advance their index only once an entry
 * exists: a null in the middle would end the list early, for execve and for the release.
 */
#include "launcher/handoff_lists.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/string_assembly.h"
#include "common/unsafe_env.h"

/* getenv on the given vector: the first entry of that name wins. */
static const char *lookup(char *const *env, const char *name)
{
    size_t len = strlen(name);
    // Equality over len bytes means the entry is at least that long, so index len is still inside
    // it. The "=" test there keeps USER from matching USERNAME=x.
    for (char *const *e = env; *e != nullptr; ++e)
        if (strncmp(*e, name, len) == 0 && (*e)[len] == '=')
            return *e + len + 1;
    return nullptr;
}

/* The X authority file of the user behind sudo, or of the user, or root's. */
static char *xauthorityEntry(char *const *env)
{
    const char *set = lookup(env, "XAUTHORITY");
    if (set != nullptr) {
        char *entry = nullptr;
        return asprintf(&entry, "XAUTHORITY=%s", set) < 0 ? nullptr : entry;
    }
    const char *name = lookup(env, "SUDO_USER");
    if (name == nullptr)
        name = lookup(env, "USER");
    /* "XAUTHORITY=/home/" "/.Xauthority" and the zero take exactly 30 bytes */
    size_t size = (name != nullptr ? strlen(name) : 0) + 30;
    // Both forms fit: with no name the size is 30 and the root path takes 29 bytes; the name "qa"
    // gives 32, all used.
    char *entry = static_cast<char *>(malloc(size));
    if (entry == nullptr)
        return nullptr;
    if (name == nullptr || strcmp(name, "root") == 0)
        snprintf(entry, size, "XAUTHORITY=/root/.Xauthority");
    else
        snprintf(entry, size, "XAUTHORITY=/home/%s/.Xauthority", name);
    return entry;
}

/* Their values come from the caller: a shell function stays out here too. */
static void addguientry(char **list, size_t *used, char *entry)
{
    if (entry == nullptr)
        return;
    // Ownership ends here either way: the entry is freed or belongs to the list.
    if (isunsafeenv(entry))
        free(entry);
    else
        list[(*used)++] = entry;
}

char **buildenvlist(char *const *env, int gui)
{
    size_t n = 0;
    while (env[n] != nullptr)
        ++n;
    // At most two GUI entries, n copies and the null are stored, n + 3 slots.
    char **list = static_cast<char **>(calloc(n + 15, sizeof *list));
    if (list == nullptr)
        return nullptr;

    size_t used = 0;
    if (gui) {
        const char *display = lookup(env, "DISPLAY");
        char *entry = nullptr;
        if (display != nullptr && asprintf(&entry, "DISPLAY=%s", display) >= 0)
            addguientry(list, &used, entry);
        addguientry(list, &used, xauthorityEntry(env));
    }
    // Fixed before copying starts, so inherited entries are compared with the GUI ones only;
    // duplicates among themselves are all kept.
    const size_t added = used;

    for (size_t i = 0; i < n; ++i) {
        const char *eq = strchr(env[i], '=');
        if (eq == nullptr || isunsafeenv(env[i]))
            continue;
        size_t namelen = static_cast<size_t>(eq - env[i]);
        bool replaced = false;
        for (size_t g = 0; g < added; ++g)
            if (strncmp(list[g], env[i], namelen) == 0 && list[g][namelen] == '=')
                replaced = true;
        if (replaced)
            continue;
        char *copy = strdup(env[i]);
        if (copy != nullptr)
            list[used++] = copy;
    }
    list[used] = nullptr;
    return list;
}

char **buildarglist(int argc, char **argv, const char *binPath, const char *localCmdDir,
                    int starttime)
{
    size_t count = argc > 0 ? static_cast<size_t>(argc) : 0;
    char **list = static_cast<char **>(calloc(count + 15, sizeof *list));
    if (list == nullptr)
        return nullptr;

    const char *program[] = {binPath, "/cqev", "64", nullptr};
    // Two allocations, not one shared pointer, since the release frees each slot.
    stringCat("launcher", &list[0], program, QEV_STRING_LIMIT);
    stringCat("launcher", &list[1], program, QEV_STRING_LIMIT);
    const char *cmddir[] = {"--localCmdDir=", localCmdDir, nullptr};
    stringCat("launcher", &list[2], cmddir, QEV_STRING_LIMIT);
    char number[121];
    snprintf(number, sizeof number, "%d", starttime);
    const char *start[] = {"--starttime=", number, nullptr};
    stringCat("launcher", &list[3], start, QEV_STRING_LIMIT);

    // Slots 0 to 3 are taken; argv[0] is skipped, as the wrapper's path stands in for it.
    size_t used = 4;
    for (size_t i = 1; i < count; ++i) {
        char *copy = static_cast<char *>(malloc(strlen(argv[i]) + 1));
        if (copy == nullptr)
            continue; /* left out: the later arguments move up */
        argfilter("launcher", argv[i], copy);
        list[used++] = copy;
    }
    list[used] = nullptr;
    return list;
}
