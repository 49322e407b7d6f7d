/*
 * Checks the text routines that build an audit line in a fixed buffer. The first test runs
 * auditappend on a fresh buffer in its raw, escaped and quoted forms. The second chains
 * auditappend and auditappendnum, passing the length that one call returns to the next as its
 * starting point.
 */
#include "common/audit.h"

#include <gtest/gtest.h>

#include <string>

TEST(AuditAppend, EscapesWhatACallerCouldHideAndCutsAtWholeEscapes)
{
    struct Case {
        const char *name;
        std::string text;
        int how;
        // The size counts the terminator. At 8, "abcd" and a four-character escape would need 9
        // bytes, so the escape is dropped. At 6, two quotes and the terminator leave room for
        // "abc".
        size_t size;
        std::string expected;
    } cases[] = {
        {"raw: our own words as they are", "a\001b", QEV_AUDIT_RAW, 64, "a\001b"},
        {"plain text unchanged", "/opt/app/ -d x", QEV_AUDIT_ESCAPED, 64, "/opt/app/ -d x"},
        {"control bytes, DEL, high-bit bytes, backslash", "a\001\033]0;T\007\x7f\xc3\xa9\\n", QEV_AUDIT_ESCAPED, 64,
         "a\\x01\\x1b]0;T\\x07\\x7f\\xc3\\xa9\\x5cn"},
        {"a quote stays outside quotes", "say \"hi\"", QEV_AUDIT_ESCAPED, 64, "say \"hi\""},
        {"quoted: quotes escaped inside", "say \"hi\"", QEV_AUDIT_QUOTED, 64, "\"say \\x22hi\\x22\""},
        {"quoted empty text", "", QEV_AUDIT_QUOTED, 64, "\"\""},
        {"an escape that does not fit is left out whole", "abcd\001", QEV_AUDIT_ESCAPED, 8, "abcd"},
        {"the closing quote survives the cut", "abcdef", QEV_AUDIT_QUOTED, 6, "\"abc\""},
        {"no room at all", "abc", QEV_AUDIT_ESCAPED, 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char buf[64];
        size_t n = auditappend(buf, c.size, 0, c.text.c_str(), c.how);
        EXPECT_EQ(std::string(buf, n), c.expected);
        EXPECT_EQ(buf[n], '\0');
        EXPECT_LT(n, c.size);
    }
}

TEST(AuditAppend, AppendsAfterWhatIsThereAndNumbersInDecimal)
{
    char buf[64];
    size_t n = auditappend(buf, sizeof buf, 0, "uid=", QEV_AUDIT_RAW);
    n = auditappendnum(buf, sizeof buf, n, 0);
    n = auditappend(buf, sizeof buf, n, " max=", QEV_AUDIT_RAW);
    // This is 2^64 - 1, the largest 64-bit unsigned value, with 20 digits.
    n = auditappendnum(buf, sizeof buf, n, 18446744073709551615ULL);
    EXPECT_EQ(std::string(buf, n), "uid=0 max=18446744073709551615");
    // A full buffer takes nothing more and stays terminated.
    char small[4];
    // Three letters and the terminator fill all four bytes, so the digit must leave the length at
    // 3.
    size_t m = auditappend(small, sizeof small, 0, "abc", QEV_AUDIT_RAW);
    EXPECT_EQ(auditappendnum(small, sizeof small, m, 7), m);
    EXPECT_STREQ(small, "abc");
}
