// A gtest fixture for the tests that depend on /opt/qev-remote: each runs
// with a private /opt (see PrivateOpt), where createOpt makes the directory.
// They skip where the machine has one already: a tree that is not ours is
// never written into.
#ifndef QEV_TESTS_PRIVATE_OPT_TEST_H
#define QEV_TESTS_PRIVATE_OPT_TEST_H

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "child.h"
#include "files.h"

inline constexpr char kOptBase[] = "/opt/qev-remote";

class PrivateOptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        struct stat st;
        if (stat(kOptBase, &st) == 0)
            GTEST_SKIP() << kOptBase << " exists already and is not ours to write into";
        opt_ = std::make_unique<PrivateOpt>();
        if (!opt_->ok())
            GTEST_SKIP() << opt_->why();
    }
    void TearDown() override
    {
        if (createdOpt_) {
            ProgramRun p;
            p.argv = {"/bin/rm", "-rf", kOptBase};
            EXPECT_EQ(runProgram(p).exitStatus, 0) << "cannot remove " << kOptBase;
        }
    }
    // cqev-remote writes its status lines there first, while it can.
    void createOpt()
    {
        ASSERT_EQ(mkdir(kOptBase, 0755), 0) << "cannot create " << kOptBase;
        createdOpt_ = true;
    }

private:
    bool createdOpt_ = false;
    std::unique_ptr<PrivateOpt> opt_; // left after TearDown
};

#endif
