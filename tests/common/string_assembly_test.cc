#include "common/string_assembly.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "child.h"
#include "common/globals.h"

TEST(StringCat, JoinsInOrder)
{
    char *out = nullptr;
    const char *parts[] = {"/opt/app/", "", "lib", "64", nullptr};
    stringCat("launcher", &out, parts, QEV_STRING_LIMIT);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, "/opt/app/lib64");
    free(out);
}

