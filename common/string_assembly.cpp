#include "common/string_assembly.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/fatal.h"
#include "common/globals.h"

void stringCat(const char *tag, char **result, const char *const *list, int limit)
{
    if (list == nullptr || list[0] == nullptr) {
        if (result != nullptr)
            *result = nullptr;
        return;
    }
    /* size_t, so that no list of strings can wrap the total past the check */
    size_t total = 0;
    for (const char *const *p = list; *p != nullptr; ++p)
        total += strlen(*p);
    if (limit < 0 || total > static_cast<size_t>(limit)) {
        /* The message shows the total as the system always has: a 32-bit int. */
        qevfail(1, QEV_FAIL_STATUS_FIRST, tag, "Error stringCat - argument too long.\n",
                "QEV Error: %s argument too long (%d > %d ). Exiting.\n", tag,
                static_cast<int>(total > 0x7fffffff ? 0x7fffffff : total), limit);
    }
    char *joined = static_cast<char *>(malloc(total + 1));
    if (joined == nullptr) {
        qevfail(1, QEV_FAIL_STATUS_FIRST, tag, "Error stringCat - malloc failed.\n",
                "QEV Error: %s memory allocation (stringCat) failed. Exiting.\n", tag);
    }
    size_t at = 0;
    for (const char *const *p = list; *p != nullptr; ++p) {
        size_t len = strlen(*p);
        memcpy(joined + at, *p, len);
        at += len;
    }
    joined[at] = '\0';
    *result = joined;
}

void argfilter(const char *tag, char *src, char *dst)
{
    size_t out = 0;
    if (src != nullptr && src[0] != '\0') {
        size_t len = strlen(src);
        for (size_t i = 0; i < len; ++i) {
            unsigned char c = static_cast<unsigned char>(src[i]);
            if (c >= 0x20 && c <= 0x7f) {
                dst[out++] = src[i];
                continue;
            }
            src[i] = '*';
            if (debugEnabled > 1)
                printf("!%s: dropped invalid char[%d] in argument: %s (actual char was replaced with *).\n",
                       tag, static_cast<int>(i), src);
            else
                printf("QEV Info: %s - invalid ascii character dropped from command line arg - %s.\n",
                       tag, src);
        }
    }
    dst[out] = '\0';
}
