/* Lowercase hexadecimal text of bytes, and back. */
#ifndef QEV_HEX_H
#define QEV_HEX_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the 2 * n lowercase hexadecimal digits of bytes into out; no
 * terminator. */
void hexencode(const unsigned char *bytes, size_t n, char *out);

/* The value of a lowercase hexadecimal digit; -1 for any other byte. */
int hexdigitvalue(char c);

/* Two hexadecimal digits (lowercase only; anything else counts 0) to a byte. */
int asctohex(char high, char low);

#ifdef __cplusplus
}
#endif

#endif
