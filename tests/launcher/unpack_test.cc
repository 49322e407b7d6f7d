#include "launcher/unpack.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "child.h"
#include "common/globals.h"

namespace {

std::string command(const char *dir, const char *archive)
{
    char *c = buildUnpackCommand(dir, archive);
    std::string s = c;
    free(c);
    return s;
}

TEST(UnpackCommand, QuotesTheDirectoryAsOneWord)
{
    EXPECT_EQ(command("/opt/app/", "lib64.tar.gz"),
              "(gzip -d -c '/opt/app/'lib64.tar.gz) | (cd '/opt/app/' && tar -x -f -)");
    EXPECT_EQ(command("/o'p;$(x)`y`/", "bin.tar.gz"),
              "(gzip -d -c '/o'\\''p;$(x)`y`/'bin.tar.gz) | (cd '/o'\\''p;$(x)`y`/' && tar -x -f -)");
}

TEST(UnpackCommand, OverLongCommandEndsThroughStringCat)
{
    // Fixed text 36, the archive 12, the quoted directory (1004) twice.
    std::string dir = "/" + std::string(1000, 'd') + "/";
    ChildResult r = runInChild([&] { command(dir.c_str(), "lib64.tar.gz"); });
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "QEV Error: launcher argument too long (2056 > 2048 ). Exiting.\n");
}

} // namespace
