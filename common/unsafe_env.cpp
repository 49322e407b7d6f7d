#include "common/unsafe_env.h"

#include <string.h>

#include <string_view>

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
    std::string_view text(entry);
    size_t eq = text.find('=');
    std::string_view name = text.substr(0, eq);
    if (eq != std::string_view::npos && text.substr(eq + 1, 2) == "()")
        return 1;
    for (const char *unsafe : unsafenames)
        if (name == unsafe)
            return 1;
    for (const char *prefix : unsafeprefixes)
        if (name.substr(0, strlen(prefix)) == prefix)
            return 1;
    return 0;
}
