/* The launcher's note to its wrapper, for the wrapper's audit records: which
 * launcher started the chain, in which mode, its PID and the caller's real
 * working directory (the wrapper's argument holds only a filtered copy).
 * Carried in the environment as QEV_LAUNCH=launcher:mode:pid:cwd; the
 * wrapper takes it out before anything else reads its environment. */
#ifndef QEV_LAUNCH_NOTE_H
#define QEV_LAUNCH_NOTE_H

#ifdef __cplusplus
extern "C" {
#endif

#define QEV_LAUNCH_NOTE "QEV_LAUNCH"

/* The note as a new environment entry, or null when it cannot be made. */
char *makelaunchnote(const char *launcher, const char *mode, long pid, const char *cwd);

/* Takes every QEV_LAUNCH entry out of env (a null-terminated list of heap
 * strings with room for one entry more) and, when note is not null, appends
 * note, which env then owns. */
void putlaunchnote(char **env, char *note);

/* Reads a note's value. 1 when it is one a launcher makes: *launcher and
 * *mode then point to static names, *pid holds the PID and *cwd points into
 * value; 0 otherwise. */
int readlaunchnote(const char *value, const char **launcher, const char **mode, long *pid, const char **cwd);

#ifdef __cplusplus
}
#endif

#endif
