/* Placeholder until the embedded interpreter lands. */
#include "wrapper/runperl.h"

int RunPerl(int, char **, char **) { return 0; }
