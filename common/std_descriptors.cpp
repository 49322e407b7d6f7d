#include "common/std_descriptors.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "common/fatal.h"

void openstandardfds(void)
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        /* Not close-on-exec: it serves what the program starts as that stream too. */
        if (open("/dev/null", O_RDWR) != fd)
            qevreportdie(1, 0, "", nullptr, nullptr); /* fail safe: no stream to report on */
    }
}
