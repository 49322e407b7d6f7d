#include "common/unsafe_env.h"

#include <string.h>

/* Plain C strings: the static launchers link no C++ library. */

/* sudo's built-in list, then what glibc's loader and allocator read. */
static const char *const unsafenames[] = {
    "IFS", "CDPATH", "LOCALDOMAIN", "RES_OPTIONS", "HOSTALIASES", "NLSPATH", "PATH_LOCALE",
    "TERMINFO", "TERMINFO_DIRS", "TERMPATH", "TERMCAP", "ENV", "BASH_ENV", "PS4", "GLOBIGNORE",
    "BASHOPTS", "SHELLOPTS", "JAVA_TOOL_OPTIONS", "PERLIO_DEBUG", "PERLLIB", "PERL5LIB",
    "PERL5OPT", "PERL5DB", "FPATH", "NULLCMD", "READNULLCMD", "ZDOTDIR", "TMPPREFIX",
    "PYTHONHOME", "PYTHONPATH", "PYTHONINSPECT", "PYTHONUSERBASE", "RUBYLIB", "RUBYOPT",
    "GCONV_PATH", "LOCPATH", "GLIBC_TUNABLES",
};

static const char *const unsafeprefixes[] = {"LD_", "_RLD", "MALLOC_"};

int isunsafeenv(const char *entry)
{
    const char *eq = strchr(entry, '=');
    size_t namelen = eq != nullptr ? static_cast<size_t>(eq - entry) : strlen(entry);
    if (eq != nullptr && eq[1] == '(' && eq[2] == ')')
        return 1;
    for (const char *unsafe : unsafenames)
        if (strlen(unsafe) == namelen && strncmp(entry, unsafe, namelen) == 0)
            return 1;
    for (const char *prefix : unsafeprefixes)
        if (namelen >= strlen(prefix) && strncmp(entry, prefix, strlen(prefix)) == 0)
            return 1;
    return 0;
}
