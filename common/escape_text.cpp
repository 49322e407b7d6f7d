#include "common/escape_text.h"

void writeescaped(FILE *stream, const char *text)
{
    if (text == nullptr)
        return;
    static const char hex[] = "0123456789abcdef";
    /* Output errors show on the stream as everywhere else: best effort. */
    for (const char *p = text; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c < 0x7f) {
            (void)putc(c, stream);
            continue;
        }
        const char escaped[] = {'\\', 'x', hex[c >> 4], hex[c & 0xf], '\0'};
        (void)fputs(escaped, stream);
    }
}
