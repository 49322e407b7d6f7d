/*
 * Checks how writeescaped renders text: printable ASCII, backslash included, passes unchanged,
 * other bytes become \x and two lowercase digits, and a null pointer writes nothing. The helper
 * captures the output in a memory stream.
 */
#include "common/escape_text.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

namespace {

std::string escaped(const char *text)
{
    char *buf = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&buf, &size);
    if (f == nullptr)
        return "<no stream>";
    writeescaped(f, text);
    // The stream sets buf and size when it is flushed or closed, so the close must come before
    // they are read. The buffer then belongs to the caller, hence the free.
    fclose(f);
    std::string out(buf, size);
    free(buf);
    return out;
}

} // namespace

TEST(WriteEscaped, ControlAndHighBytesAsHex)
{
    struct {
        const char *text;
        std::string shown;
    } cases[] = {
        // printable ASCII, space included, exactly as given
        {"/home/u/work dir", "/home/u/work dir"},
        {"~!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}", "~!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}"},
        {"", ""},
        {nullptr, ""},
        // the lowest and highest of each escaped range
        {"\x01", "\\x01"},
        {"\x1f", "\\x1f"},
        {"\x7f", "\\x7f"},
        {"\x80", "\\x80"},
        {"\xff", "\\xff"},
        {"a\tb\nc", "a\\x09b\\x0ac"},
        {"A\x01" "B\x1b]0;T\x07", "A\\x01B\\x1b]0;T\\x07"},
        {"\xc3\xa9t\xc3\xa9", "\\xc3\\xa9t\\xc3\\xa9"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(escaped(c.text), c.shown) << (c.text != nullptr ? c.text : "(null)");
}
