#include "launcher/unpack.h"

#include <stdlib.h>
#include <string.h>

#include "common/fatal.h"
#include "common/string_assembly.h"

/* Inside single quotes the shell interprets nothing; a quote itself has to
 * leave them, come escaped, and open them again. */
static char *shellQuoted(const char *text)
{
    size_t len = 2;
    for (const char *p = text; *p != '\0'; ++p)
        len += *p == '\'' ? 4 : 1;
    char *quoted = static_cast<char *>(malloc(len + 1));
    if (quoted == nullptr) /* the command cannot be assembled: as stringCat reports it */
        qevdie("launcher", "Error stringCat - malloc failed.\n",
               "QEV Error: launcher memory allocation (stringCat) failed. Exiting.\n");
    char *out = quoted;
    *out++ = '\'';
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p == '\'') {
            memcpy(out, "'\\''", 4);
            out += 4;
        } else {
            *out++ = *p;
        }
    }
    *out++ = '\'';
    *out = '\0';
    return quoted;
}

char *buildUnpackCommand(const char *dir, const char *archive)
{
    char *quoted = shellQuoted(dir);
    char *command = nullptr;
    const char *parts[] = {"(gzip -d -c ", quoted, archive, ") | (cd ", quoted, " && tar -x -f -)",
                           nullptr};
    stringCat("launcher", &command, parts, QEV_STRING_LIMIT);
    free(quoted);
    return command;
}
