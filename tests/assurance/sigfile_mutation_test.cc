// Every 1-bit flip and every truncation of a valid three-record qev.sig
// either loads the table that the record format gives, or fails with the
// short-read message; nothing else, never a crash.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "child.h"
#include "common/sigtable.h"
#include "files.h"
#include "oracle.h"
#include "sigtable_free.h"

namespace {

// The table as text, written from the record format alone (65-byte records
// of 64 digits, the 65th byte ignored): one line "bucket:digest" per node,
// buckets in order, nodes in chain order.
std::string tableFromFormat(const std::string &file)
{
    std::vector<std::vector<std::string>> buckets(256);
    for (size_t r = 0; r + 65 <= file.size(); r += 65) {
        std::string hex;
        int first = -1;
        for (size_t i = 0; i < 32; ++i) {
            int b = digitValue(static_cast<unsigned char>(file[r + 2 * i])) * 16 +
                    digitValue(static_cast<unsigned char>(file[r + 2 * i + 1]));
            if (first < 0)
                first = b;
            char two[3];
            snprintf(two, sizeof two, "%02x", b);
            hex += two;
        }
        buckets[static_cast<size_t>(first)].push_back(hex);
    }
    std::string out;
    for (size_t b = 0; b < 256; ++b)
        for (const std::string &d : buckets[b])
            out += std::to_string(b) + ":" + d + "\n";
    return out;
}

std::string tableAsLoaded()
{
    std::string out;
    for (int b = 0; b < QEV_SIG_BUCKETS; ++b)
        for (const SigEntry *e = qevsigtable[b]; e != nullptr; e = e->next) {
            out += std::to_string(b) + ":";
            for (unsigned char c : e->digest) {
                char two[3];
                snprintf(two, sizeof two, "%02x", c);
                out += two;
            }
            out += "\n";
        }
    return out;
}

const char kShortRead[] =
    "QEV Error: wrapper - error short read on qev.sig file. Please reinstall QEV. Exiting.\n";

struct Outcome {
    int exitStatus;
    int termSignal;
    std::string out;
};

Outcome load(const std::string &path)
{
    ChildResult r = runInChild([&path] {
        initsigtablenix("wrapper", path.c_str());
        fputs(tableAsLoaded().c_str(), stdout);
    });
    return {r.exitStatus, r.termSignal, r.out};
}

// Three records in three different buckets, one with a blank terminator.
const std::string kValid =
    "00a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f\n"
    "ff00112233445566778899aabbccddeeff00112233445566778899aabbccddee "
    "7c0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcd\n";

} // namespace

TEST(SigfileMutation, EveryBitFlipLoadsWhatTheFormatSays)
{
    ASSERT_EQ(kValid.size(), 195u);
    TempDir dir;
    const std::string path = dir / "qev.sig";
    int checked = 0;
    for (size_t byte = 0; byte < kValid.size(); ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            std::string mutated = kValid;
            mutated[byte] = static_cast<char>(mutated[byte] ^ (1 << bit));
            writeFile(path, mutated);
            // A flip keeps the length, so every flipped file must load: in
            // this process, as a failure to load would end the test itself.
            ASSERT_EQ(initsigtablenix("wrapper", path.c_str()), 1);
            ASSERT_EQ(tableAsLoaded(), tableFromFormat(mutated)) << "byte " << byte << " bit " << bit;
            freeSigTable();
            ++checked;
        }
    }
    EXPECT_EQ(checked, 195 * 8);
}

TEST(SigfileMutation, EveryTruncationLoadsWholeRecordsOrFailsShortRead)
{
    TempDir dir;
    const std::string path = dir / "qev.sig";
    for (size_t len = 0; len <= kValid.size(); ++len) {
        std::string cut = kValid.substr(0, len);
        writeFile(path, cut);
        Outcome o = load(path);
        ASSERT_EQ(o.termSignal, 0) << "length " << len;
        if (len % 65 == 0) {
            ASSERT_EQ(o.exitStatus, 0) << "length " << len << ": " << o.out;
            ASSERT_EQ(o.out, tableFromFormat(cut)) << "length " << len;
        } else {
            ASSERT_EQ(o.exitStatus, 1) << "length " << len;
            ASSERT_EQ(o.out, kShortRead) << "length " << len;
        }
    }
}
