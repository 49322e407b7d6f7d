#include "common/string_assembly.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/escape_text.h"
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
        qevreportdie(1, QEV_FAIL_STATUS_FIRST, tag, "Error stringCat - argument too long.\n",
                     "QEV Error: %s argument too long (%d > %d ). Exiting.\n", tag,
                     static_cast<int>(total > 0x7fffffff ? 0x7fffffff : total), limit);
    }
    char *joined = static_cast<char *>(malloc(total + 1));
    if (joined == nullptr) {
        qevreportdie(1, QEV_FAIL_STATUS_FIRST, tag, "Error stringCat - malloc failed.\n",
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

static int dropped(unsigned char c)
{
    return c != 0 && (c < 0x20 || c > 0x7f);
}

static void reportdropped(const char *tag, size_t index, const char *src)
{
    if (debugEnabled > 1)
        printf("!%s: dropped invalid char[%d] in argument: ", tag, static_cast<int>(index));
    else
        printf("QEV Info: %s - invalid ascii character dropped from command line arg - ", tag);
    writeescaped(stdout, src); /* a kept DEL, too, stays off the terminal */
    printf(debugEnabled > 1 ? " (actual char was replaced with *).\n" : ".\n");
}

static void reportmore(const char *tag, size_t more)
{
    if (debugEnabled > 1)
        printf("!%s: dropped %zu more invalid chars in argument (each replaced with *).\n", tag, more);
    else
        printf("QEV Info: %s - %zu more invalid ascii characters dropped from command line arg.\n", tag, more);
}

void argfilter(const char *tag, char *src, char *dst)
{
    size_t out = 0;
    if (src != nullptr && src[0] != '\0') {
        size_t len = strlen(src);
        /* Every dropped byte is masked before the first message, so that no
         * later one reaches the terminal; dst (len + 1 bytes) marks them
         * meanwhile. */
        for (size_t i = 0; i < len; ++i) {
            dst[i] = static_cast<char>(dropped(static_cast<unsigned char>(src[i])));
            if (dst[i])
                src[i] = '*';
        }
        /* One message, with the whole argument, per dropped byte up to a
         * bound, then a count: the output stays linear in the argument. */
        size_t reported = 0;
        for (size_t i = 0; i < len; ++i) {
            if (!dst[i])
                continue;
            if (reported++ < QEV_ARGFILTER_MESSAGES)
                reportdropped(tag, i, src);
        }
        if (reported > QEV_ARGFILTER_MESSAGES)
            reportmore(tag, reported - QEV_ARGFILTER_MESSAGES);
        /* out never passes i: each mark is read before it is overwritten */
        for (size_t i = 0; i < len; ++i)
            if (!dst[i])
                dst[out++] = src[i];
    }
    dst[out] = '\0';
}
