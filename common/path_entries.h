/* The absolute entries of a ":"-separated search path. */
#ifndef QEV_PATH_ENTRIES_H
#define QEV_PATH_ENTRIES_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The next absolute entry of the list at *rest (null or "" holds none):
 * its start in *dir and its length in *len, and *rest moved past it. Empty
 * and relative entries name the working directory, wherever that is, and
 * are passed over. 1 for an entry, 0 when none is left. */
int nextabsoluteentry(const char **rest, const char **dir, size_t *len);

#ifdef __cplusplus
}
#endif

#endif
