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
