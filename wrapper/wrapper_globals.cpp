/*
 * Holds the wrapper's option results, all unset at start.
 */
#include "wrapper/wrapper_globals.h"

int rungui = 0;
// Owned strdup copy, freed when replaced and in release().
char *startUpUserName = nullptr;
int nofaildeps = 0;
