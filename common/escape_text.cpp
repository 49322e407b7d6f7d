/*
 * Turns bytes outside printable ASCII into visible escapes; one byte test and one four-character
 * encoder serve both the stream writer and the buffer writer, so the two give the same text.
 */
#include "common/escape_text.h"

#include <stdlib.h>
#include <string.h>

#include "common/hex.h"

int isunprintablebyte(unsigned char c)
{
    return c != '\0' && (c < 0x20 || c >= 0x7f);
}

void hexescapebyte(unsigned char c, char *out)
{
    out[0] = '\\';
    out[1] = 'x';
    hexencode(&c, 1, out + 2);
}

void writeescaped(FILE *stream, const char *text)
{
    if (text == nullptr)
        return;
    /* Output errors show on the stream as everywhere else: best effort. */
    for (const char *p = text; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (!isunprintablebyte(c)) {
            (void)putc(c, stream);
            continue;
        }
        // Five zeroed bytes: hexescapebyte fills four, and the fifth stays the terminator that
        // fputs needs.
        char escaped[5] = {};
        hexescapebyte(c, escaped);
        (void)fputs(escaped, stream);
    }
}

void escapeinto(const char *text, char *out)
{
    size_t at = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (isunprintablebyte(c)) {
            hexescapebyte(c, out + at);
            // For the text "a", newline, at goes 0, 1, 5: out holds a\x0a and the terminator lands
            // at out[5].
            at += 4;
        } else {
            out[at++] = *p;
        }
    }
    out[at] = '\0';
}

char *escapedcopy(const char *text)
{
    char *out = static_cast<char *>(malloc(4 * strlen(text) + 1)); /* every byte escaped at worst */
    if (out != nullptr)
        escapeinto(text, out);
    return out;
}
