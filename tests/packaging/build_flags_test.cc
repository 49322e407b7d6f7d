// A distribution builds with its own flags: the project's hardening must not
// turn them into errors.
#include <gtest/gtest.h>

#include <string>

#include "files.h"
#include "packaging_support.h"

TEST(PackagingBuildFlags, DistributionFortifyLevelBuildsWithWarningsAsErrors)
{
    // Debian's and Fedora's default: a higher level than ours, given in CFLAGS.
    TempDir tmp;
    const std::string flags = "-O2 -D_FORTIFY_SOURCE=3";
    ProgramRun configure;
    configure.argv = {QEV_CMAKE_COMMAND, "-S", QEV_SOURCE_DIR, "-B", tmp / "build", "-DCMAKE_BUILD_TYPE=Release",
                      "-DQEV_BUILD_TESTS=OFF", "-DCMAKE_COMPILE_WARNING_AS_ERROR=ON",
                      "-DCMAKE_C_FLAGS=" + flags, "-DCMAKE_CXX_FLAGS=" + flags};
    configure.env = packagingEnv({"HOME=/tmp"});
    ChildResult r = runProgram(configure);
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;

    ProgramRun build;
    build.argv = {QEV_CMAKE_COMMAND, "--build", tmp / "build", "--target", "qev_common", "-j", "4"};
    build.env = configure.env;
    r = runProgram(build);
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ((r.out + r.err).find("_FORTIFY_SOURCE"), std::string::npos) << r.out << r.err;
}
