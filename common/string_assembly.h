/* Bounded string assembly and command-line argument filtering. */
#ifndef QEV_STRING_ASSEMBLY_H
#define QEV_STRING_ASSEMBLY_H

#ifdef __cplusplus
extern "C" {
#endif

/* Every caller in the system passes this limit. */
#define QEV_STRING_LIMIT 2048

/* Joins the null-terminated list into a new string at *result (null for an
 * empty list). Ends the process when the result exceeds limit or cannot be
 * allocated. */
void stringCat(const char *tag, char **result, const char *const *list, int limit);

/* Dropped bytes of one argument reported one by one; past these, one line
 * counts the rest. */
#define QEV_ARGFILTER_MESSAGES 16

/* Copies src into dst (at least strlen(src) + 1 bytes, never src itself)
 * without bytes 0x01-0x1F and 0x80-0xFF. Every dropped byte becomes '*' in
 * src first; then each of the first QEV_ARGFILTER_MESSAGES is reported on
 * standard output with src as it is then (a kept DEL shown as "\x7f"), and
 * one more line says how many more were dropped. */
void argfilter(const char *tag, char *src, char *dst);

#ifdef __cplusplus
}
#endif

#endif
