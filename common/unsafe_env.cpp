#include "common/unsafe_env.h"

#include <limits.h>
#include <string.h>

/* Plain C strings: the static launchers link no C++ library. */

enum {
    RULE_ALWAYS,  /* left out whatever its value */
    RULE_CHECKED, /* left out when the value holds '/' or '%' */
    RULE_TZ,      /* left out unless the value is a zone sudo would accept */
    RULE_UNIXEXEC /* left out when the value names a D-Bus address that runs a program */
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
    /* compressors' and archivers' options: tar's --checkpoint-action=exec=,
     * --use-compress-program and the like */
    NAME("TAR_OPTIONS", RULE_ALWAYS), NAME("GZIP", RULE_ALWAYS), NAME("BZIP", RULE_ALWAYS),
    NAME("BZIP2", RULE_ALWAYS), NAME("XZ_OPT", RULE_ALWAYS), NAME("XZ_DEFAULTS", RULE_ALWAYS),
    NAME("UNZIP", RULE_ALWAYS), NAME("UNZIPOPT", RULE_ALWAYS), NAME("ZIPOPT", RULE_ALWAYS),
    /* version control: configuration (core.fsmonitor, core.sshCommand), the
     * repository it reads and the helper programs it runs */
    PREFIX("GIT_", RULE_ALWAYS), NAME("SVN_SSH", RULE_ALWAYS), NAME("SVN_EDITOR", RULE_ALWAYS),
    NAME("CVS_RSH", RULE_ALWAYS), NAME("CVSEDITOR", RULE_ALWAYS), NAME("HGRCPATH", RULE_ALWAYS),
    NAME("HGEDITOR", RULE_ALWAYS),
    /* pagers, editors, askpass helpers and remote shells: programs run by name */
    NAME("LESSOPEN", RULE_ALWAYS), NAME("LESSCLOSE", RULE_ALWAYS), NAME("PAGER", RULE_ALWAYS),
    NAME("MANPAGER", RULE_ALWAYS), NAME("EDITOR", RULE_ALWAYS), NAME("VISUAL", RULE_ALWAYS),
    NAME("SUDO_EDITOR", RULE_ALWAYS), NAME("SSH_ASKPASS", RULE_ALWAYS), NAME("SUDO_ASKPASS", RULE_ALWAYS),
    NAME("RSYNC_RSH", RULE_ALWAYS),
    /* GUI toolkits' and graphics drivers' module paths: libraries loaded by name */
    NAME("GIO_EXTRA_MODULES", RULE_ALWAYS), NAME("GIO_MODULE_DIR", RULE_ALWAYS),
    NAME("GTK_MODULES", RULE_ALWAYS), NAME("GTK3_MODULES", RULE_ALWAYS), NAME("GTK_PATH", RULE_ALWAYS),
    NAME("GTK_EXE_PREFIX", RULE_ALWAYS), NAME("GDK_PIXBUF_MODULE_FILE", RULE_ALWAYS),
    NAME("QT_PLUGIN_PATH", RULE_ALWAYS), NAME("QT_QPA_PLATFORM_PLUGIN_PATH", RULE_ALWAYS),
    NAME("LIBGL_DRIVERS_PATH", RULE_ALWAYS), NAME("LIBVA_DRIVERS_PATH", RULE_ALWAYS),
    NAME("GST_PLUGIN_PATH", RULE_ALWAYS), NAME("GST_PLUGIN_SYSTEM_PATH", RULE_ALWAYS),
    /* other interpreters' start-up code and library paths */
    NAME("TCLLIBPATH", RULE_ALWAYS), PREFIX("LUA_INIT", RULE_ALWAYS), PREFIX("LUA_PATH", RULE_ALWAYS),
    PREFIX("LUA_CPATH", RULE_ALWAYS), NAME("NODE_PATH", RULE_ALWAYS), NAME("GEM_PATH", RULE_ALWAYS),
    NAME("GEM_HOME", RULE_ALWAYS), NAME("PHPRC", RULE_ALWAYS), NAME("PHP_INI_SCAN_DIR", RULE_ALWAYS),
    NAME("CLASSPATH", RULE_ALWAYS), NAME("AWKPATH", RULE_ALWAYS), NAME("AWKLIBPATH", RULE_ALWAYS),
    NAME("VIMINIT", RULE_ALWAYS), NAME("EXINIT", RULE_ALWAYS),
    /* where programs find their configuration files */
    NAME("XDG_CONFIG_HOME", RULE_ALWAYS), NAME("XDG_CONFIG_DIRS", RULE_ALWAYS),
    NAME("XDG_DATA_HOME", RULE_ALWAYS), NAME("XDG_DATA_DIRS", RULE_ALWAYS), NAME("CURL_HOME", RULE_ALWAYS),
    NAME("WGETRC", RULE_ALWAYS), NAME("APT_CONFIG", RULE_ALWAYS),
    /* Kerberos (configuration, credential caches, key tables, trace files) and SASL's plug-ins */
    PREFIX("KRB5", RULE_ALWAYS), NAME("SASL_PATH", RULE_ALWAYS), NAME("SASL_CONF_PATH", RULE_ALWAYS),
    /* TLS libraries write every session's secrets to it */
    NAME("SSLKEYLOGFILE", RULE_ALWAYS),
    /* Perl: modules that evaluate a variable's text, and the interpreter's
     * own I/O layers, signal and hash behaviour */
    NAME("PERL_JSON_BACKEND", RULE_ALWAYS), NAME("PERL_UNICODE", RULE_ALWAYS),
    NAME("PERL_SIGNALS", RULE_ALWAYS), NAME("PERL_HASH_SEED", RULE_ALWAYS),
    /* a session bus address of the unixexec: kind starts a program of the caller's */
    NAME("DBUS_SESSION_BUS_ADDRESS", RULE_UNIXEXEC),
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
        if (r.rule == RULE_UNIXEXEC)
            return strstr(value, "unixexec:") != nullptr;
        return !tzsafe(value);
    }
    return 0;
}
