/* Which mode the launcher runs in, read from the path it was invoked under. */
#ifndef QEV_LAUNCHER_MODE_H
#define QEV_LAUNCHER_MODE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    QEV_MODE_NONE = 0,    /* no "/" where a mode wants one */
    QEV_MODE_CMDLINE = 1, /* a 4-character name: cqev */
    QEV_MODE_GUI = 2,     /* a 3-character name: qev */
    QEV_MODE_REMOTE = 3   /* an 11-character name: cqev-remote */
};

/* Looks only at where a "/" stands counted from the end of invocation (null
 * counts as empty); the name itself is never compared. For a mode, *dirlen
 * receives the length of the directory part, which ends in that "/". */
int selectmode(const char *invocation, size_t *dirlen);

#ifdef __cplusplus
}
#endif

#endif
