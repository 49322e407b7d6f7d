/* The installation directory, found from the path a program was started
 * under, and the paths below it that more than one program names. */
#ifndef QEV_INSTALL_DIR_H
#define QEV_INSTALL_DIR_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Each program's words for the failures of resolveinstalldir, every one
 * ending the process with exit status 1. */
struct InstallDirMessages {
    const char *nocopy;     /* no memory for the directory's copy (qevdie) */
    const char *nobuffer;   /* no memory for the resolved path (qevdie) */
    const char *norealpath; /* realpath failed: the text before errno's (as perror) */
};

/* Sets myResolvedPath to a new buffer of PATH_MAX + 1 bytes holding the
 * first dirlen bytes of invoked with every link resolved and "/" appended.
 * On failure it frees what it took, says so with messages under tag and
 * ends the process. Returns 1 when the result holds a space, which no
 * program of the chain runs from: the caller refuses it in its own words.
 * Else 0. */
int resolveinstalldir(const char *tag, const char *invoked, size_t dirlen,
                      const struct InstallDirMessages *messages);

/* The signature file's path as the messages print it: myResolvedPath, "/"
 * and "qev.sig" (a double slash, myResolvedPath ending in one). A new
 * string; ends the process as stringCat does when it cannot be made. */
char *sigfilepath(const char *tag);

#ifdef __cplusplus
}
#endif

#endif
