/*
 * Builds the Perl application's argument vector in a zeroed array, each string assembled by
 * stringCat under QEV_STRING_LIMIT, and separately scans the unfiltered arguments for the
 * graphical option. A failed allocation here ends the process through qevdie, so callers get no
 * null vector. The two public functions share no state and can run in either order.
 */
#include "wrapper/app_argv.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/fatal.h"
#include "common/string_assembly.h"

static char *joined(const char *a, const char *b)
{
    char *out = nullptr;
    const char *parts[] = {a, b, nullptr};
    stringCat("wrapper", &out, parts, QEV_STRING_LIMIT);
    return out;
}

char **makeappargv(int argc, char **argv, const char *binpath, const char *token, const char *cwd,
                   unsigned starttime, int *count)
{
    if (argc < 1)
        argc = 1; /* the start path is checked long before; stay in bounds regardless */
    char **v = static_cast<char **>(calloc(static_cast<size_t>(argc) + 11, sizeof *v));
    if (v == nullptr)
        qevdie("wrapper", nullptr,
               "QEV Error: wrapper - memory allocation failed for myargv. Exiting.\n");

    char started[120];
    (void)snprintf(started, sizeof started, "%u", starttime); /* at most 10 digits */
    v[0] = joined(binpath, "/QEV.pm");
    v[1] = joined(binpath, "/QEV.pm");
    v[2] = joined("--run", token);
    v[3] = joined(QEV_CWD_OPTION, cwd);
    v[4] = joined(QEV_STARTTIME_OPTION, started);

    for (int i = 1; i < argc; ++i) {
        char *arg = argv[i];
        // The buffer is as long as the argument and its terminator, so argfilter must not lengthen
        // the text.
        char *filtered = static_cast<char *>(malloc(strlen(arg) + 1));
        if (filtered == nullptr)
            qevdie("wrapper", nullptr,
                   "QEV Error: wrapper - memory allocation failed for filtered argument. Exiting.\n");
        argfilter("wrapper", arg, filtered);
        const char *parts[] = {filtered, nullptr};
        // calloc left this slot null, the same starting state joined gives its out.
        stringCat("wrapper", &v[i + QEV_APP_ARGV_SHIFT], parts, QEV_STRING_LIMIT);
        free(filtered);
    }
    // With argc 3, argv[1] and argv[2] fill v[5] and v[6], v[7] ends the vector and the count is
    // 7.
    v[argc + QEV_APP_ARGV_SHIFT] = nullptr;
    if (count != nullptr)
        *count = argc + QEV_APP_ARGV_SHIFT;
    return v;
}

int guirequested(int argc, char *const *argv)
{
    for (int i = 1; i < argc; ++i)
        if (strstr(argv[i], "--gui") != nullptr)
            return 1;
    return 0;
}
