#include "wrapper/app_env.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string_view>

#include "common/fatal.h"
#include "common/path_entries.h"
#include "common/string_assembly.h"
#include "common/unsafe_env.h"

int appenvdrops(const char *pathentry, const char *entry)
{
    std::string_view text(entry);
    // An inherited PATH entry is dropped by the name search below, since "PATH" occurs in
    // pathentry, which leaves a single PATH in the result. Short names can match too: "bin=x" is
    // dropped because of "/bin".
    size_t eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0 || isunsafeenv(entry))
        return 1;
    /* Anything named like a part of the search path could redirect it. */
    return std::string_view(pathentry).find(text.substr(0, eq)) != std::string_view::npos;
}

/* The value of the first PATH entry, as getenv would find it. */
static const char *inheritedpath(char *const *inherited)
{
    for (size_t i = 0; inherited != nullptr && inherited[i] != nullptr; ++i)
        if (strncmp(inherited[i], "PATH=", sizeof "PATH=" - 1) == 0)
            return inherited[i] + sizeof "PATH=" - 1;
    return "";
}

char *absolutepathdirs(const char *inherited)
{
    char *dirs = static_cast<char *>(malloc(strlen(inherited) + 2)); /* one ':' more at most */
    if (dirs == nullptr)
        return nullptr;
    size_t out = 0;
    const char *rest = inherited;
    const char *dir = nullptr;
    size_t len = 0;
    while (nextabsoluteentry(&rest, &dir, &len)) {
        dirs[out++] = ':';
        memcpy(dirs + out, dir, len);
        out += len;
    }
    dirs[out] = '\0';
    return dirs;
}

char **makeappenv(char *const *inherited)
{
    size_t n = 0;
    while (inherited != nullptr && inherited[n] != nullptr)
        ++n;
    char **myenv = static_cast<char **>(calloc(n + 11, sizeof *myenv));
    if (myenv == nullptr)
        qevreportdie(-1, 0, "wrapper", nullptr, "QEV Error: wrapper - memory allocation failed for myenv. Exiting.\n");
    char *dirs = absolutepathdirs(inheritedpath(inherited));
    if (dirs == nullptr)
        qevdie("wrapper", nullptr, "QEV Error: wrapper - memory allocation failed for myenv entry. Exiting.\n");
    const char *parts[] = {QEV_APP_PATH_ENTRY, dirs, nullptr};
    stringCat("wrapper", &myenv[0], parts, QEV_STRING_LIMIT);
    free(dirs);

    size_t out = 1;
    for (size_t i = 0; i < n; ++i) {
        if (appenvdrops(myenv[0], inherited[i]))
            continue;
        myenv[out] = strdup(inherited[i]);
        if (myenv[out] == nullptr)
            qevdie("wrapper", nullptr,
                   "QEV Error: wrapper - memory allocation failed for myenv entry. Exiting.\n");
        ++out;
    }
    myenv[out] = nullptr;
    return myenv;
}

void freeappvector(char **vector)
{
    if (vector == nullptr)
        return;
    for (char **p = vector; *p != nullptr; ++p)
        free(*p);
    free(vector);
}
