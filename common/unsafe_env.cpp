#include "common/unsafe_env.h"

#include <string.h>

/* Plain C strings: the static launchers link no C++ library. */

/* Each name with its length, so that the environment's every entry is
 * matched without measuring the list again. */
struct UnsafeName {
    const char *text;
    size_t len;
};
#define UNSAFE(name) {(name), sizeof(name) - 1}

/* sudo's built-in list, then what glibc's loader and allocator read. */
static const UnsafeName unsafenames[] = {
    UNSAFE("IFS"), UNSAFE("CDPATH"), UNSAFE("LOCALDOMAIN"), UNSAFE("RES_OPTIONS"), UNSAFE("HOSTALIASES"),
    UNSAFE("NLSPATH"), UNSAFE("PATH_LOCALE"), UNSAFE("TERMINFO"), UNSAFE("TERMINFO_DIRS"), UNSAFE("TERMPATH"),
    UNSAFE("TERMCAP"), UNSAFE("ENV"), UNSAFE("BASH_ENV"), UNSAFE("PS4"), UNSAFE("GLOBIGNORE"),
    UNSAFE("BASHOPTS"), UNSAFE("SHELLOPTS"), UNSAFE("JAVA_TOOL_OPTIONS"), UNSAFE("PERLIO_DEBUG"),
    UNSAFE("PERLLIB"), UNSAFE("PERL5LIB"), UNSAFE("PERL5OPT"), UNSAFE("PERL5DB"), UNSAFE("FPATH"),
    UNSAFE("NULLCMD"), UNSAFE("READNULLCMD"), UNSAFE("ZDOTDIR"), UNSAFE("TMPPREFIX"), UNSAFE("PYTHONHOME"),
    UNSAFE("PYTHONPATH"), UNSAFE("PYTHONINSPECT"), UNSAFE("PYTHONUSERBASE"), UNSAFE("RUBYLIB"),
    UNSAFE("RUBYOPT"), UNSAFE("GCONV_PATH"), UNSAFE("LOCPATH"), UNSAFE("GLIBC_TUNABLES"),
};

static const UnsafeName unsafeprefixes[] = {UNSAFE("LD_"), UNSAFE("_RLD"), UNSAFE("MALLOC_")};

int isunsafeenv(const char *entry)
{
    const char *eq = strchr(entry, '=');
    size_t namelen = eq != nullptr ? static_cast<size_t>(eq - entry) : strlen(entry);
    if (eq != nullptr && eq[1] == '(' && eq[2] == ')')
        return 1;
    for (const UnsafeName &unsafe : unsafenames)
        if (unsafe.len == namelen && memcmp(entry, unsafe.text, namelen) == 0)
            return 1;
    for (const UnsafeName &prefix : unsafeprefixes)
        if (namelen >= prefix.len && memcmp(entry, prefix.text, prefix.len) == 0)
            return 1;
    return 0;
}
