#include "common/escape_text.h"

#include <stdlib.h>
#include <string.h>

int isunprintablebyte(unsigned char c)
{
    return c != '\0' && (c < 0x20 || c >= 0x7f);
}

void hexescapebyte(unsigned char c, char *out)
{
    static const char hex[] = "0123456789abcdef";
    out[0] = '\\';
    out[1] = 'x';
    out[2] = hex[c >> 4];
    out[3] = hex[c & 0xf];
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
        char escaped[5] = {};
        hexescapebyte(c, escaped);
        (void)fputs(escaped, stream);
    }
}

char *escapedcopy(const char *text)
{
    size_t len = strlen(text);
    char *out = static_cast<char *>(malloc(4 * len + 1)); /* every byte escaped at worst */
    if (out == nullptr)
        return nullptr;
    size_t at = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (isunprintablebyte(c)) {
            hexescapebyte(c, out + at);
            at += 4;
        } else {
            out[at++] = *p;
        }
    }
    out[at] = '\0';
    return out;
}
