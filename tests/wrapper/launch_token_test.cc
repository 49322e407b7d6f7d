#include "wrapper/launch_token.h"

#include <gtest/gtest.h>

#include <string>

#include "files.h"
#include "oracle.h"

TEST(LaunchToken, MatchesAnIndependentComputation)
{
    TempDir dir;
    std::string sig = dir / "qev.sig";
    writeFile(sig, "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\n");
    // 0 renders every conversion as one digit; 0x7fffffff is the largest start time.
    for (unsigned t : {0u, 1u, 0x7fffffffu}) {
        char token[QEV_TOKEN_LEN + 1];
        launchtokenfor(t, sig.c_str(), token);
        EXPECT_EQ(token, oracleFileHmac(oracleSha3(renderTemplate(t)), sig)) << t;
    }
}
