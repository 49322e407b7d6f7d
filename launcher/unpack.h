/* The shell command that unpacks one archive of the installation (cqev-remote). */
#ifndef QEV_LAUNCHER_UNPACK_H
#define QEV_LAUNCHER_UNPACK_H

#ifdef __cplusplus
extern "C" {
#endif

/* "(gzip -d -c 'DIR'ARCHIVE) | (cd 'DIR' && tar -x -f -)" as a new string,
 * with dir quoted for the shell (each ' written '\''), so that the shell
 * reads it as one literal word. archive is a fixed name of ours. A command
 * over the string limit ends the process through stringCat. */
char *buildUnpackCommand(const char *dir, const char *archive);

#ifdef __cplusplus
}
#endif

#endif
