/* The wrapper's form of the status-file opening: it only reuses a status
 * file the launcher has left below the working directory. */
#include "wrapper/wrapper_status.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/globals.h"
#include "common/status.h"

#define WRAPPER_STATUS_FIRST_LINE "wrapperinitializing status file.\n"

/* The first line in the emptied file. */
static int startstatus(void)
{
    (void)fwrite(WRAPPER_STATUS_FIRST_LINE, 1, sizeof WRAPPER_STATUS_FIRST_LINE - 1, statusFile);
    (void)fflush(statusFile); /* status lines are best effort */
    updatestatus = 1;
    return 1;
}

int initStatus(void)
{
    /* Called once, however often -rs is given. */
    updatestatus = 0;
    /* Below the working directory, never through a link: one planted at
     * any step must not make root empty what it names. */
    int lastfailed = 0;
    int dirfd = opendirnofollow(AT_FDCWD, QEV_STATUS_DIR, 0, &lastfailed);
    if (dirfd < 0)
        return 0;
    FILE *f = openstatusat(dirfd, QEV_STATUS_NAME, 0, 1);
    (void)close(dirfd); /* the stream needs only its file */
    if (f == nullptr)
        return 0;
    statusFile = f;
    return startstatus();
}

int statusfdcloseonexec(void)
{
    if (statusFile == nullptr)
        return -1;
    int fd = fileno(statusFile);
    if (fd < 0)
        return -1;
    int flags = fcntl(fd, F_GETFD);
    if (flags < 0 || fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0)
        return -1; /* not to be kept for the application, then */
    return fd;
}
