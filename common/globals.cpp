/*
 * Gives the shared globals their storage; resolveinstalldir later points myResolvedPath at a heap
 * buffer.
 */
#include "common/globals.h"

int debugEnabled = 0;
int updatestatus = 0;
FILE *statusFile = nullptr;
int isremote = 0;
char *myResolvedPath = nullptr;
