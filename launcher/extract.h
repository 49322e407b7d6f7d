/* cqev-remote's extraction: gzip and tar, found in the system's directories
 * first, unpacking one archive into a staging directory. */
#ifndef QEV_LAUNCHER_EXTRACT_H
#define QEV_LAUNCHER_EXTRACT_H

#ifdef __cplusplus
extern "C" {
#endif

/* Where the unpacking tools are looked for first, and what their search
 * path starts with: the system's own directories. */
#define QEV_TOOL_PATH "/bin:/usr/bin:/sbin:/usr/sbin"

/* The first executable regular file called name in the directories of
 * QEV_TOOL_PATH, then in the absolute entries of
 * inherited (a PATH value, or null), as a new string; null when none. */
char *findtool(const char *name, const char *inherited);

/* "PATH=" with QEV_TOOL_PATH, then inherited (a PATH value,
 * or null) after a ":": the tools' whole environment, as a new string; null
 * when out of memory. */
char *toolpathentry(const char *inherited);

/* Runs gzip -d -c on archivefd (read from where it stands) piped into
 * tar -x -f - -p --no-same-owner in the directory stagefd, directly, with the
 * environment toolenv, and waits for both. Both are killed when the calling
 * process ends, and both hold holdfd (the installation's lock; -1 for none)
 * as long as they run. 1 when both succeeded; 0 with the reason in *why
 * otherwise. */
int extractarchive(int archivefd, int stagefd, int holdfd, char *const toolenv[], const char *gzip,
                   const char *tar, const char **why);

#ifdef __cplusplus
}
#endif

#endif
