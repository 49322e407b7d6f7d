// A start that waits for the installation's lock past its bound (half a
// minute): slow, so a quick run leaves it out.
#include "chain_support.h"

#include <gtest/gtest.h>

#include <string>

TEST(StartLock, AWaitPastTheBoundEndsTheStartWithAMessage)
{
    RecordingInstallation inst;
    ReplacementUnderWay replacing(inst.dir);
    ChildResult r = runChain(inst.dir, {}, {"PATH=/usr/bin:/bin"}, inst.tmp.path());
    EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "QEV Error: launcher - " + inst.real +
                         "/ is being replaced by cqev-remote: waited 30 seconds for it to end. Try again later. "
                         "Exiting.\n");
    EXPECT_FALSE(inst.appRan());
}
