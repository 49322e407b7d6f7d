#include "launcher/mode.h"

#include <string.h>

/* True when the character cut characters from the end, just in front of the
 * name, is a "/". Lengths not above cut leave no room for a directory part. */
static int slashBefore(const char *path, size_t len, size_t cut)
{
    return len > cut && path[len - cut - 1] == '/';
}

int selectmode(const char *invocation, size_t *dirlen)
{
    size_t len = invocation != nullptr ? strlen(invocation) : 0;
    int mode = QEV_MODE_NONE;
    size_t cut = 0;
    if (slashBefore(invocation, len, 4)) {
        mode = QEV_MODE_CMDLINE;
        cut = 4;
    } else if (slashBefore(invocation, len, 3)) {
        mode = QEV_MODE_GUI;
        cut = 3;
    } else if (slashBefore(invocation, len, 11)) {
        mode = QEV_MODE_REMOTE;
        cut = 11;
    }
    if (mode != QEV_MODE_NONE && dirlen != nullptr)
        *dirlen = len - cut;
    return mode;
}
