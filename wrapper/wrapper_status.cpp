/* The wrapper's form of the status-file opening: it only reuses a status
 * file the launcher has left below the working directory. */
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/globals.h"
#include "common/status.h"

#define WRAPPER_STATUS_PATH "./qev-remote-results/ApplicationLogs/status.txt"
#define WRAPPER_STATUS_FIRST_LINE "wrapperinitializing status file.\n"

int initStatus(void)
{
    updatestatus = 0;
    struct stat st;
    if (stat(WRAPPER_STATUS_PATH, &st) != 0)
        return 0;
    /* A link planted in place of the file must not make root empty its target. */
    int fd = open(WRAPPER_STATUS_PATH, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return 0;
    FILE *f = fdopen(fd, "w+");
    if (f == nullptr) {
        (void)close(fd); /* nothing was written through it */
        return 0;
    }
    statusFile = f;
    (void)fwrite(WRAPPER_STATUS_FIRST_LINE, 1, sizeof WRAPPER_STATUS_FIRST_LINE - 1, statusFile);
    (void)fflush(statusFile); /* status lines are best effort */
    updatestatus = 1;
    return 1;
}
