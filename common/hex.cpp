/*
 * Converts bytes to digits through a table and digit pairs back by range tests.
 */
#include "common/hex.h"

void hexencode(const unsigned char *bytes, size_t n, char *out)
{
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0xf];
    }
}

int hexdigitvalue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

int asctohex(char high, char low)
{
    const int h = hexdigitvalue(high);
    const int l = hexdigitvalue(low);
    // The -1 must not enter the sum: '3' and 'z' give 3 * 16 + 0 = 48.
    return (h < 0 ? 0 : h) * 16 + (l < 0 ? 0 : l);
}
