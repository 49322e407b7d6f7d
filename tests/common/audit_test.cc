/*
 * These tests compare the text built by auditappend, auditappendnum and auditformat with exact
 * expected strings, at buffer sizes picked to force cuts. The two append routines take the current
 * length and return the new one, so calls chain by passing n along. auditformat builds a whole
 * record from named fields and an argument list, and ends it with a marker counting what did not
 * fit. It also writes back into the fields where their values landed.
 */
#include "common/audit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(AuditAppend, EscapesWhatACallerCouldHideAndCutsAtWholeEscapes)
{
    // The size includes the terminator. With 8, abcd plus the four characters of an escape would
    // need 9, so the escape is dropped. With 6, two quotes and the terminator leave room for three
    // letters.
    struct Case {
        const char *name;
        std::string text;
        int how;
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
    // The largest 64-bit unsigned value, twenty digits, shows that the number is not cut to a
    // narrower or signed type.
    n = auditappendnum(buf, sizeof buf, n, 18446744073709551615ULL);
    EXPECT_EQ(std::string(buf, n), "uid=0 max=18446744073709551615");
    // A full buffer takes nothing more and stays terminated.
    char small[4];
    size_t m = auditappend(small, sizeof small, 0, "abc", QEV_AUDIT_RAW);
    EXPECT_EQ(auditappendnum(small, sizeof small, m, 7), m);
    EXPECT_STREQ(small, "abc");
}

namespace {

// The field points into value and copies nothing, so the string must outlive it. That is why
// callers pass named strings: a literal would become a temporary, gone before auditformat reads
// it.
AuditField field(const char *name, const std::string &value, int how)
{
    AuditField f = {};
    f.name = name;
    f.value = value.data();
    f.len = value.size();
    f.how = how;
    return f;
}

} // namespace

TEST(AuditFormat, KeepsARecordWithinItsBoundAndSaysWhatWasLeftOut)
{
    const std::string dir = "/opt/q\"ev/";
    const std::string message(300, 'm');
    std::vector<std::string> argText = {"a b", std::string("c\0d", 3).substr(0, 1), "e\\f", std::string(120, 'x'),
                                        "last"};
    // These pointers go into argText's own strings, so argText must not change from here on.
    std::vector<char *> args;
    for (std::string &a : argText)
        args.push_back(a.data());
    args.push_back(nullptr);

    // Left-out bytes are counted before escaping. At 480 they are 120 + 4 = 124; at 128, 284 of
    // the message's 300 bytes plus the arguments' 131 give 415. At 480 the short last argument
    // would still have fitted, but it goes with the long one before it.
    struct Case {
        const char *name;
        size_t size;
        std::string expected;
    } cases[] = {
        {"everything fits", 512,
         "refused: dir=\"/opt/q\\x22ev/\" message=\"" + message + "\" args: \"a b\" \"c\" \"e\\x5cf\" \"" +
             std::string(120, 'x') + "\" \"last\""},
        {"the arguments that do not fit go whole, with every one after them", 480,
         "refused: dir=\"/opt/q\\x22ev/\" message=\"" + message +
             "\" args: \"a b\" \"c\" \"e\\x5cf\" [left out: 2 arguments, 124 bytes]"},
        {"a field's value cut at a whole escape keeps its closing quote", 128,
         "refused: dir=\"/opt/q\\x22ev/\" message=\"" + std::string(16, 'm') +
             "\" [left out: 5 arguments, 415 bytes]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each size, since auditformat stores at and shown in them.
        AuditField fields[] = {field("dir", dir, QEV_AUDIT_QUOTED), field("message", message, QEV_AUDIT_QUOTED)};
        std::vector<char> buf(c.size);
        size_t n = auditformat(buf.data(), buf.size(), "refused", fields, 2, args.data(), argText.size());
        EXPECT_EQ(std::string(buf.data(), n), c.expected);
        EXPECT_EQ(buf[n], '\0');
        EXPECT_LT(n, c.size);
        // Where each value stands, quotes left out: what the journal's fields show.
        EXPECT_EQ(std::string(buf.data() + fields[0].at, fields[0].shown), "/opt/q\\x22ev/");
    }
}

TEST(AuditFormat, AbsentFieldsAndAFieldWithoutRoomForItsName)
{
    const std::string big(200, 'v'), one = "1", x = "x", empty;
    // A null name marks an absent field: it prints nothing and its byte is not counted, so the 162
    // is 200 - 38 from big alone.
    AuditField fields[] = {field("one", one, QEV_AUDIT_RAW), field(nullptr, x, QEV_AUDIT_RAW),
                           field("big", big, QEV_AUDIT_QUOTED), field("late", empty, QEV_AUDIT_QUOTED)};
    char buf[128];
    size_t n = auditformat(buf, sizeof buf, "end", fields, 4, nullptr, 0);
    // "big" fills the room the marker leaves; "late" has none left, even empty.
    EXPECT_EQ(std::string(buf, n), "end: one=1 big=\"" + std::string(38, 'v') + "\" [left out: 0 arguments, 162 bytes]");
    EXPECT_EQ(fields[1].shown, 0u);
    // Too small a buffer takes nothing.
    char tiny[16];
    EXPECT_EQ(auditformat(tiny, sizeof tiny, "end", fields, 1, nullptr, 0), 0u);
    EXPECT_EQ(tiny[0], '\0');
}
