/* The Perl application's environment. */
#ifndef QEV_APP_ENV_H
#define QEV_APP_ENV_H

#ifdef __cplusplus
extern "C" {
#endif

/* The search path the application always gets first, as its entry. */
#define QEV_APP_PATH_ENTRY "PATH=/bin:/usr/bin:/sbin:/usr/sbin:/usr/ccs/bin"

/* 1 when the inherited entry stays out of the application's environment:
 * its name (the text before the first "=") is empty or occurs anywhere in
 * pathentry, the application's PATH entry, or isunsafeenv names it. */
int appenvdrops(const char *pathentry, const char *entry);

/* The inherited search path's absolute directories, in order, each with a
 * ":" before it; an empty or relative one (the working directory, wherever
 * that is) is left out. A new string; null when it cannot be allocated. */
char *absolutepathdirs(const char *inherited);

/* A new environment vector for the application, every string a copy: the
 * forced PATH entry followed by absolutepathdirs of the inherited PATH
 * value (the first PATH entry), then every
 * inherited entry that appenvdrops keeps, in order, then a null pointer.
 * inherited may be null. Ends the process on failure. */
char **makeappenv(char *const *inherited);

/* Frees a vector made here or by makeappargv and all its strings. */
void freeappvector(char **vector);

#ifdef __cplusplus
}
#endif

#endif
