#include "common/unsafe_env.h"

#include <gtest/gtest.h>
#include <limits.h>

#include <string>

TEST(IsUnsafeEnv, SudosListAndTheLoadersVariables)
{
    struct {
        const char *entry;
        int unsafe;
    } cases[] = {
        // sudo's names, exactly
        {"IFS= ", 1}, {"CDPATH=/tmp", 1}, {"ENV=/x", 1}, {"BASH_ENV=/x", 1}, {"PS4=$(id)", 1},
        {"SHELLOPTS=xtrace", 1}, {"PERL5LIB=/x", 1}, {"PERLLIB=/x", 1}, {"PERL5OPT=-MEvil", 1},
        {"PERL5DB=x", 1}, {"PERLIO_DEBUG=/x", 1}, {"PYTHONPATH=/x", 1}, {"RUBYOPT=-rx", 1},
        {"JAVA_TOOL_OPTIONS=x", 1}, {"TERMINFO=/x", 1}, {"NLSPATH=/x", 1}, {"ZDOTDIR=/x", 1},
        // sudo's prefixes and the loader's own
        {"LD_PRELOAD=/x.so", 1}, {"LD_LIBRARY_PATH=/x", 1}, {"LD_=", 1}, {"_RLD_ROOT=/x", 1},
        {"GCONV_PATH=/x", 1}, {"LOCPATH=/x", 1}, {"GLIBC_TUNABLES=glibc.malloc.check=3", 1},
        {"MALLOC_CHECK_=3", 1}, {"MALLOC_ARENA_MAX=1", 1},
        // a shell function in any variable
        {"FOO=() { :; }", 1}, {"HOME=()", 1}, {"=()", 1},
        // names compare whole and in their case; values only for "()" at their start
        {"PERL5LIB_X=a=b", 0}, {"XPERL5LIB=/x", 0}, {"perl5lib=/x", 0}, {"ld_preload=/x", 0},
        {"LD", 0}, {"MALLOC=1", 0}, {"IFSX=1", 0}, {"ENVIRONMENT=1", 0}, {"HOME=/root", 0},
        {"FOO= () { :; }", 0}, {"FOO=(", 0}, {"FOO=x()", 0}, {"PATH=/usr/bin:/bin", 0},
        {"DISPLAY=:0", 0}, {"", 0}, {"NOEQUALS", 0}, {"IFS", 1}, {"LD_PRELOAD", 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isunsafeenv(c.entry), c.unsafe) << c.entry;
}

TEST(IsUnsafeEnv, InterpretersAndLibrariesThatLoadTheCallersCode)
{
    struct {
        const char *entry;
        int unsafe;
    } cases[] = {
        {"OPENSSL_CONF=/home/u/openssl.cnf", 1}, {"OPENSSL_ENGINES=/home/u", 1}, {"OPENSSL_MODULES=/home/u", 1},
        {"PERL_USE_UNSAFE_INC=1", 1}, {"PERLIO=:via(Evil)", 1}, {"PERLIO=:raw", 1},
        {"NODE_OPTIONS=--require=/x", 1}, {"JAVA_TOOL_OPTIONS=-javaagent:/x", 1}, {"_JAVA_OPTIONS=-Dx", 1},
        {"JDK_JAVA_OPTIONS=-Dx", 1}, {"RUBYOPT=-rx", 1}, {"RUBYLIB=/x", 1}, {"TZDIR=/home/u/zones", 1},
        // every PYTHON name, the ones named nowhere else too
        {"PYTHONPYCACHEPREFIX=/x", 1}, {"PYTHONSTARTUP=/x", 1}, {"PYTHONHOME=/x", 1}, {"PYTHON=", 1},
        {"PYTHON", 1},
        // neighbours that are not those names
        {"OPENSSL_CONFX=1", 0}, {"XOPENSSL_CONF=1", 0}, {"openssl_conf=/x", 0}, {"OPENSSL=1", 0},
        {"PERLIOX=1", 0}, {"PYTHO=1", 0}, {"python=1", 0}, {"XPYTHONPATH=/x", 0}, {"NODE_OPTION=1", 0},
        {"JAVA_OPTIONS=1", 0}, {"TZDIRS=1", 0}, {"APP_PYTHON=/x", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isunsafeenv(c.entry), c.unsafe) << c.entry;
}

TEST(IsUnsafeEnv, LocaleAndTerminalValuesNamingFilesOrFormats)
{
    struct {
        const char *entry;
        int unsafe;
    } cases[] = {
        {"LANG=C.UTF-8", 0}, {"LANG=de_DE.UTF-8@euro", 0}, {"LANG=", 0}, {"LANG=../../tmp/x", 1},
        {"LANG=%n", 1}, {"LANGUAGE=de:en", 0}, {"LANGUAGE=../../tmp/x", 1}, {"LANGUAGE=%n%n", 1},
        {"LC_ALL=en_US.UTF-8", 0}, {"LC_MESSAGES=/tmp/x", 1}, {"LC_TIME=a%b", 1}, {"LC_=x/y", 1},
        {"LC_ANYTHING=/x", 1}, {"LINGUAS=de fr", 0}, {"LINGUAS=x/y", 1}, {"TERM=xterm-256color", 0},
        {"TERM=../../tmp/x", 1}, {"TERM=%s", 1}, {"COLORTERM=truecolor", 0}, {"COLORTERM=/x", 1},
        // only those names: a value with "/" elsewhere is the application's
        {"LANGX=/x", 0}, {"XLANG=/x", 0}, {"LC=/x", 0}, {"lc_all=/x", 0}, {"TERMX=/x", 0},
        {"HOME=/root", 0}, {"FMT=%s", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isunsafeenv(c.entry), c.unsafe) << c.entry;
}

TEST(IsUnsafeEnv, TimeZoneOnlyAsAZoneOrBelowTheSystemsZoneDirectory)
{
    struct {
        const char *entry;
        int unsafe;
    } cases[] = {
        // zone names, POSIX rules, the system's zone files
        {"TZ=UTC", 0}, {"TZ=Europe/Berlin", 0}, {"TZ=America/Argentina/Buenos_Aires", 0},
        {"TZ=Etc/GMT+5", 0}, {"TZ=EST5EDT,M3.2.0/2,M11.1.0/2", 0}, {"TZ=<+03>-3", 0}, {"TZ=EST+5:00", 0},
        {"TZ=:Europe/Berlin", 0}, {"TZ=/usr/share/zoneinfo/UTC", 0}, {"TZ=:/usr/share/zoneinfo/Europe/Berlin", 0},
        {"TZ=", 0}, {"TZ=:", 0},
        // any other file, or a way out of the zone directory
        {"TZ=/home/u/zone", 1}, {"TZ=:/home/u/zone", 1}, {"TZ=/etc/localtime", 1},
        {"TZ=/usr/share/zoneinfo", 1}, {"TZ=/usr/share/zoneinfo/", 1}, {"TZ=/usr/share/zoneinfoX/UTC", 1},
        {"TZ=/usr/share/zoneinfo/../../../home/u/zone", 1}, {"TZ=Europe/../../../../home/u/zone", 1},
        {"TZ=..", 1}, {"TZ=./zone", 1}, {"TZ=:./zone", 1}, {"TZ=.zone", 1}, {"TZ=::/home/u/zone", 1},
        // nothing but zone characters
        {"TZ=Europe/Ber lin", 1}, {"TZ=UTC\t", 1}, {"TZ=UTC\n", 1}, {"TZ=%n", 1}, {"TZ=\xc3\xa9", 1},
        {"TZ=a\\b", 1}, {"TZ=UTC;id", 1},
        // the name alone, and its neighbours
        {"TZX=/home/u/zone", 0}, {"XTZ=/x", 0}, {"tz=/x", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isunsafeenv(c.entry), c.unsafe) << c.entry;
    // A path as long as the platform's limit is no file name any more.
    std::string longzone = "TZ=/usr/share/zoneinfo/" + std::string(PATH_MAX, 'a');
    EXPECT_EQ(isunsafeenv(longzone.c_str()), 1);
}

TEST(IsUnsafeEnv, VariablesThatMakeTheApplicationsChildrenRunTheCallersCode)
{
    // What a sudo rule with env_keep or SETENV, or a root job passing its
    // caller's environment, would otherwise hand the application and every
    // program it starts; one row group per class.
    struct {
        const char *entry;
        int unsafe;
    } cases[] = {
        // compressors' and archivers' options
        {"TAR_OPTIONS=--checkpoint=1 --checkpoint-action=exec=/home/u/x", 1}, {"GZIP=-S .x", 1}, {"BZIP=-1", 1},
        {"BZIP2=-1", 1}, {"XZ_OPT=-9", 1}, {"XZ_DEFAULTS=-9", 1}, {"UNZIP=-o", 1}, {"UNZIPOPT=-o", 1},
        {"ZIPOPT=-T", 1},
        // version control: configuration, repository, helper commands
        {"GIT_CONFIG_COUNT=1", 1}, {"GIT_CONFIG_KEY_0=core.fsmonitor", 1}, {"GIT_CONFIG_VALUE_0=/home/u/x", 1},
        {"GIT_CONFIG_PARAMETERS='core.pager'='/x'", 1}, {"GIT_DIR=/home/u/repo", 1}, {"GIT_EXEC_PATH=/home/u", 1},
        {"GIT_SSH_COMMAND=/home/u/x", 1}, {"GIT_EXTERNAL_DIFF=/home/u/x", 1}, {"GIT_ASKPASS=/x", 1},
        {"SVN_SSH=/x", 1}, {"SVN_EDITOR=/x", 1}, {"CVS_RSH=/x", 1}, {"CVSEDITOR=/x", 1}, {"HGRCPATH=/x", 1},
        {"HGEDITOR=/x", 1},
        // pagers, editors, askpass helpers, remote shells
        {"LESSOPEN=|/home/u/x %s", 1}, {"LESSCLOSE=/x", 1}, {"PAGER=/home/u/x", 1}, {"MANPAGER=/x", 1},
        {"EDITOR=/home/u/x", 1}, {"VISUAL=/x", 1}, {"SUDO_EDITOR=/x", 1}, {"SSH_ASKPASS=/home/u/x", 1},
        {"SUDO_ASKPASS=/x", 1}, {"RSYNC_RSH=/home/u/x", 1},
        // GUI and graphics module paths
        {"GIO_EXTRA_MODULES=/home/u", 1}, {"GIO_MODULE_DIR=/home/u", 1}, {"GTK_MODULES=evil", 1},
        {"GTK3_MODULES=evil", 1}, {"GTK_PATH=/home/u", 1}, {"GTK_EXE_PREFIX=/home/u", 1},
        {"GDK_PIXBUF_MODULE_FILE=/x", 1}, {"QT_PLUGIN_PATH=/home/u", 1}, {"QT_QPA_PLATFORM_PLUGIN_PATH=/x", 1},
        {"LIBGL_DRIVERS_PATH=/home/u", 1}, {"LIBVA_DRIVERS_PATH=/x", 1}, {"GST_PLUGIN_PATH=/x", 1},
        {"GST_PLUGIN_SYSTEM_PATH=/x", 1},
        // other interpreters' start-up code and library paths
        {"TCLLIBPATH=/home/u", 1}, {"LUA_INIT=@/home/u/x.lua", 1}, {"LUA_INIT_5_4=os.execute'id'", 1},
        {"LUA_PATH=/x/?.lua", 1}, {"LUA_CPATH_5_3=/x/?.so", 1}, {"NODE_PATH=/home/u", 1}, {"GEM_PATH=/x", 1},
        {"GEM_HOME=/x", 1}, {"PHPRC=/home/u", 1}, {"PHP_INI_SCAN_DIR=/x", 1}, {"CLASSPATH=/home/u", 1},
        {"AWKPATH=/home/u", 1}, {"AWKLIBPATH=/x", 1}, {"VIMINIT=:!id", 1}, {"EXINIT=:!id", 1},
        // configuration-file locations
        {"XDG_CONFIG_HOME=/home/u/.config", 1}, {"XDG_CONFIG_DIRS=/home/u", 1}, {"XDG_DATA_HOME=/x", 1},
        {"XDG_DATA_DIRS=/home/u", 1}, {"CURL_HOME=/home/u", 1}, {"WGETRC=/home/u/w", 1},
        {"APT_CONFIG=/home/u/apt.conf", 1},
        // Kerberos and SASL configuration
        {"KRB5_CONFIG=/home/u/krb5.conf", 1}, {"KRB5CCNAME=FILE:/home/u/cc", 1}, {"KRB5_TRACE=/x", 1},
        {"SASL_PATH=/home/u", 1}, {"SASL_CONF_PATH=/x", 1},
        // the TLS key log
        {"SSLKEYLOGFILE=/home/u/keys", 1},
        // the Perl variables
        {"PERL_JSON_BACKEND=JSON::PP;system'id'", 1}, {"PERL_UNICODE=SDA", 1}, {"PERL_SIGNALS=unsafe", 1},
        {"PERL_HASH_SEED=0", 1},
        // a session bus that starts a program, and one that does not
        {"DBUS_SESSION_BUS_ADDRESS=unixexec:path=/home/u/x", 1},
        {"DBUS_SESSION_BUS_ADDRESS=unix:path=/x;unixexec:path=/home/u/x", 1},
        {"DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus", 0},
        // neighbours of those names, and what a desktop start keeps
        {"TAR=1", 0}, {"GZIPX=1", 0}, {"GIT=1", 0}, {"LESS=-R", 0}, {"EDITORS=1", 0}, {"XDG_RUNTIME_DIR=/run/u", 0},
        {"XDG_SESSION_TYPE=x11", 0}, {"LUA=1", 0}, {"KRB=1", 0}, {"PERL_JSON=1", 0}, {"PERL_HASH_SEED_X=1", 0},
        {"DISPLAY=:0", 0}, {"XAUTHORITY=/root/.Xauthority", 0}, {"SSH_AUTH_SOCK=/tmp/x", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isunsafeenv(c.entry), c.unsafe) << c.entry;
}
