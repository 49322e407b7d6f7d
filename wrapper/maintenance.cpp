/* Placeholder until the maintenance operations land. */
#include "wrapper/maintenance.h"

int removePlaintextPerl(const char *) { return 0; }
int removePhoneyFiles(const char *, const struct stat *, int, struct FTW *) { return 0; }
int checkIfFipsMode(const char *) { return 0; }
int checkXserver(void) { return 0; }
