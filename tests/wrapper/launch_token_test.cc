/*
 * Computes the launch token by a second route and compares the two: the template filled with the
 * start time is hashed with SHA-3, and the result keys an HMAC over the signature file.
 */
#include "wrapper/launch_token.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "build_settings.h"
#include "files.h"
#include "oracle.h"

namespace {

std::string rendered(unsigned t)
{
    char buf[80];
    snprintf(buf, sizeof buf, QEV_TOKEN_TEMPLATE, t, t, t);
    return buf;
}

} // namespace

TEST(LaunchToken, MatchesAnIndependentComputation)
{
    TempDir dir;
    std::string sig = dir / "qev.sig";
    writeFile(sig, "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\n");
    // 0 renders every conversion as one digit; 0x7fffffff is the largest start time.
    for (unsigned t : {0u, 1u, 0x7fffffffu}) {
        char token[QEV_TOKEN_LEN + 1];
        launchtokenfor(t, sig.c_str(), token);
        EXPECT_EQ(token, oracleFileHmac(oracleSha3(rendered(t)), sig)) << t;
    }
    // At 0 the text is 22 characters long: 19 fixed ones and three one-digit numbers.
    EXPECT_EQ(rendered(0).size(), 19u + 3u);
}
