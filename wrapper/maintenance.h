/* Maintenance operations the wrapper exports for the application: the
 * plain-Perl sweep, the FIPS probe and the display probe. */
#ifndef QEV_MAINTENANCE_H
#define QEV_MAINTENANCE_H

#include <ftw.h>
#include <sys/stat.h>

#ifdef __cplusplus
extern "C" {
#endif

int removePlaintextPerl(const char *root);
int removePhoneyFiles(const char *path, const struct stat *st, int type, struct FTW *walk);
int checkIfFipsMode(const char *dir);
int checkXserver(void);

#ifdef __cplusplus
}
#endif

#endif
