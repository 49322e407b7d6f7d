#include "common/unsafe_env.h"

#include <gtest/gtest.h>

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
