#include "launcher/mode.h"

#include <gtest/gtest.h>

namespace {

struct ModeCase {
    const char *invocation;
    int mode;
    size_t dirlen; // checked only for a mode
};

const ModeCase kModeCases[] = {
    {"/opt/app/cqev", QEV_MODE_CMDLINE, 9},
    {"./qev", QEV_MODE_GUI, 2},
    {"/opt/app/cqev-remote", QEV_MODE_REMOTE, 9},
    {"/qev", QEV_MODE_GUI, 1},
    {"/cqev", QEV_MODE_CMDLINE, 1},
    {"a//qev", QEV_MODE_CMDLINE, 2},         // the doubled "/" stands at L - 5
    {"/opt/x/abcd/launch", QEV_MODE_REMOTE, 7}, // no "/" at L - 5 or L - 4, one at L - 12
    {"x/abcd", QEV_MODE_CMDLINE, 2},           // the name is never compared
    {"x/xyz", QEV_MODE_GUI, 2},
    {"x/abcdefghijk", QEV_MODE_REMOTE, 2},
    {"/abcdefghijk", QEV_MODE_REMOTE, 1},
    {"cqev", QEV_MODE_NONE, 0},   // bare name, as after a PATH search
    {"qev", QEV_MODE_NONE, 0},
    {"cqev-remote", QEV_MODE_NONE, 0},
    {"/ab", QEV_MODE_NONE, 0},    // a 2-character name
    {"/abcde", QEV_MODE_NONE, 0}, // a 5-character name
    {"", QEV_MODE_NONE, 0},
    {"/", QEV_MODE_NONE, 0},
};

// Named and shown by the path, so that test names stay stable.
void PrintTo(const ModeCase &c, std::ostream *os)
{
    *os << '"' << c.invocation << '"';
}

class SelectMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(SelectMode, BySlashPositionFromTheEnd)
{
    const ModeCase &c = GetParam();
    size_t dirlen = 12345;
    EXPECT_EQ(selectmode(c.invocation, &dirlen), c.mode) << c.invocation;
    if (c.mode != QEV_MODE_NONE)
        EXPECT_EQ(dirlen, c.dirlen) << c.invocation;
    else
        EXPECT_EQ(dirlen, 12345u) << "left alone without a mode";
}

INSTANTIATE_TEST_SUITE_P(Table, SelectMode, ::testing::ValuesIn(kModeCases));

TEST(SelectModeMissing, NullInvocationHasNoMode)
{
    size_t dirlen = 0;
    EXPECT_EQ(selectmode(nullptr, &dirlen), QEV_MODE_NONE);
}

} // namespace
