#include "wrapper/start_lock.h"

#include "common/install_lock.h"

static int startlock = -1;

void takestartlock(const char *instdir)
{
    startlock = lockinstallationshared("wrapper", instdir);
}

int startlockdescriptor(void)
{
    return startlock;
}

void startupCompiled(void)
{
    unlockinstallation(startlock);
    startlock = -1;
}
