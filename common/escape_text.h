/* A caller's text on our output: never raw control bytes on a terminal. */
#ifndef QEV_ESCAPE_TEXT_H
#define QEV_ESCAPE_TEXT_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 for the bytes a caller's text never shows raw: 0x01-0x1F, 0x7F and
 * 0x80-0xFF. */
int isunprintablebyte(unsigned char c);

/* Writes c as "\xHH" (two lowercase hexadecimal digits) into out's first
 * four bytes; no terminator. */
void hexescapebyte(unsigned char c, char *out);

/* Writes text (null: nothing) to stream, each byte 0x01-0x1F, 0x7F or
 * 0x80-0xFF as "\xHH" (two lowercase hexadecimal digits), every other byte
 * as it is. A text without such bytes comes out unchanged. */
void writeescaped(FILE *stream, const char *text);

/* text escaped as writeescaped writes it into out, which holds
 * 4 * strlen(text) + 1 bytes (every byte escaped at worst), terminated. */
void escapeinto(const char *text, char *out);

/* text escaped as writeescaped writes it, in a new string (the caller
 * frees it); null when memory is short. */
char *escapedcopy(const char *text);

#ifdef __cplusplus
}
#endif

#endif
