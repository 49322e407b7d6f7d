/* Maintenance operations the wrapper exports for the application: the
 * plain-Perl sweep, the FIPS probe and the display probe. */
#ifndef QEV_MAINTENANCE_H
#define QEV_MAINTENANCE_H

#include <ftw.h>
#include <sys/stat.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The names are historical: both only verify, ending the process at a file
 * the signature table does not list, and remove nothing. */
int removePlaintextPerl(const char *root);
int removePhoneyFiles(const char *path, const struct stat *st, int type, struct FTW *walk);
/* The sweep libqev.so runs over the application's bin/ before Perl reads
 * it: removePlaintextPerl's, and also the "unable to open" failure for a
 * link to a directory outside bin, a directory it cannot read and an entry
 * it cannot stat. */
int sweepStartupModules(const char *bin);
int checkIfFipsMode(const char *dir);

int checkXserver(void);

#ifdef __cplusplus
}
#endif

#endif
