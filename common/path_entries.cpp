/*
 * Walks a colon-separated list in place, keeping its position between calls in the caller's
 * pointer.
 */
#include "common/path_entries.h"

#include <string.h>

int nextabsoluteentry(const char **rest, const char **dir, size_t *len)
{
    const char *p = *rest;
    while (p != nullptr) {
        const char *end = strchr(p, ':');
        const size_t n = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
        const char *entry = p;
        // Null marks the list's end, so a last entry without ':' is returned just once.
        p = end != nullptr ? end + 1 : nullptr;
        if (n > 0 && entry[0] == '/') {
            *rest = p;
            *dir = entry;
            *len = n;
            return 1;
        }
    }
    *rest = nullptr;
    return 0;
}
