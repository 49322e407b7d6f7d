#include "common/unsafe_env.h"

#include <limits.h>
#include <string.h>

/* Plain C strings: the static launchers link no C++ library. */

enum {
    RULE_ALWAYS,  /* left out whatever its value */
    RULE_CHECKED, /* left out when the value holds '/' or '%' */
    RULE_TZ       /* left out unless the value is a zone sudo would accept */
};

/* One rule: a whole name, or with prefix set every name beginning with it;
 * each with its length, so that the environment's every entry is matched
 * without measuring the table again. */
struct EnvRule {
    const char *text;
    size_t len;
    int prefix;
    int rule;
};
#define NAME(name, rule) {(name), sizeof(name) - 1, 0, (rule)}
#define PREFIX(name, rule) {(name), sizeof(name) - 1, 1, (rule)}

static const EnvRule envrules[] = {
    /* sudo's built-in list */
    NAME("IFS", RULE_ALWAYS), NAME("CDPATH", RULE_ALWAYS), NAME("LOCALDOMAIN", RULE_ALWAYS),
    NAME("RES_OPTIONS", RULE_ALWAYS), NAME("HOSTALIASES", RULE_ALWAYS), NAME("NLSPATH", RULE_ALWAYS),
    NAME("PATH_LOCALE", RULE_ALWAYS), NAME("TERMINFO", RULE_ALWAYS), NAME("TERMINFO_DIRS", RULE_ALWAYS),
    NAME("TERMPATH", RULE_ALWAYS), NAME("TERMCAP", RULE_ALWAYS), NAME("ENV", RULE_ALWAYS),
    NAME("BASH_ENV", RULE_ALWAYS), NAME("PS4", RULE_ALWAYS), NAME("GLOBIGNORE", RULE_ALWAYS),
    NAME("BASHOPTS", RULE_ALWAYS), NAME("SHELLOPTS", RULE_ALWAYS), NAME("JAVA_TOOL_OPTIONS", RULE_ALWAYS),
    NAME("PERLIO_DEBUG", RULE_ALWAYS), NAME("PERLLIB", RULE_ALWAYS), NAME("PERL5LIB", RULE_ALWAYS),
    NAME("PERL5OPT", RULE_ALWAYS), NAME("PERL5DB", RULE_ALWAYS), NAME("FPATH", RULE_ALWAYS),
    NAME("NULLCMD", RULE_ALWAYS), NAME("READNULLCMD", RULE_ALWAYS), NAME("ZDOTDIR", RULE_ALWAYS),
    NAME("TMPPREFIX", RULE_ALWAYS), NAME("RUBYLIB", RULE_ALWAYS), NAME("RUBYOPT", RULE_ALWAYS),
    PREFIX("LD_", RULE_ALWAYS), PREFIX("_RLD", RULE_ALWAYS), PREFIX("PYTHON", RULE_ALWAYS),
    /* what else makes an interpreter or a library load or run the caller's code */
    NAME("PERLIO", RULE_ALWAYS), NAME("PERL_USE_UNSAFE_INC", RULE_ALWAYS), NAME("NODE_OPTIONS", RULE_ALWAYS),
    NAME("_JAVA_OPTIONS", RULE_ALWAYS), NAME("JDK_JAVA_OPTIONS", RULE_ALWAYS),
    NAME("OPENSSL_CONF", RULE_ALWAYS), NAME("OPENSSL_ENGINES", RULE_ALWAYS),
    NAME("OPENSSL_MODULES", RULE_ALWAYS),
    /* glibc's loader, allocator, character sets and time zones */
    NAME("GCONV_PATH", RULE_ALWAYS), NAME("LOCPATH", RULE_ALWAYS), NAME("GLIBC_TUNABLES", RULE_ALWAYS),
    PREFIX("MALLOC_", RULE_ALWAYS),
    /* a zone name is looked up below it: the TZ check would mean nothing */
    NAME("TZDIR", RULE_ALWAYS),
    /* sudo's check list: values that name a file or hold a format */
    NAME("LANG", RULE_CHECKED), NAME("LANGUAGE", RULE_CHECKED), NAME("LINGUAS", RULE_CHECKED),
    NAME("TERM", RULE_CHECKED), NAME("COLORTERM", RULE_CHECKED), PREFIX("LC_", RULE_CHECKED),
    NAME("TZ", RULE_TZ),
};

#define ZONEINFO "/usr/share/zoneinfo/"

/* A zone name, a POSIX rule such as EST5EDT,M3.2.0/2,M11.1.0, or a file
 * below the system's zone directory; nothing that reaches another file. */
static int tzsafe(const char *value)
{
    if (*value == ':')
        ++value;
    if (*value == '/') {
        if (strncmp(value, ZONEINFO, sizeof ZONEINFO - 1) != 0 || value[sizeof ZONEINFO - 1] == '\0')
            return 0;
    } else if (*value == '.' || *value == ':') {
        return 0; /* musl opens a "." name relative to the working directory */
    }
    if (strlen(value) >= PATH_MAX || strstr(value, "..") != nullptr)
        return 0;
    for (const char *p = value; *p != '\0'; ++p) {
        char c = *p;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              strchr("/_+-.,:<>", c) != nullptr))
            return 0;
    }
    return 1;
}

int isunsafeenv(const char *entry)
{
    const char *eq = strchr(entry, '=');
    size_t namelen = eq != nullptr ? static_cast<size_t>(eq - entry) : strlen(entry);
    const char *value = eq != nullptr ? eq + 1 : "";
    if (value[0] == '(' && value[1] == ')')
        return 1;
    for (const EnvRule &r : envrules) {
        if (r.prefix ? namelen < r.len : namelen != r.len)
            continue;
        if (memcmp(entry, r.text, r.len) != 0)
            continue;
        if (r.rule == RULE_ALWAYS)
            return 1;
        if (r.rule == RULE_CHECKED)
            return strpbrk(value, "/%") != nullptr;
        return !tzsafe(value);
    }
    return 0;
}
