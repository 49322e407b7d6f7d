#include "common/sweep_select.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/filesig.h"

int isperlfile(const char *path)
{
    size_t len = strlen(path);
    if (len < 4)
        return 0;
    const char *tail = path + len - 4;
    return strstr(tail, ".pm") != nullptr || strstr(tail, ".pl") != nullptr;
}

int sweepnamed(const char *path)
{
    return isperlfile(path) || strstr(path, ".so") != nullptr;
}

/* Fills buf up to want bytes or the end of the file; -1 on a read error. */
static ssize_t readhead(int fd, unsigned char *buf, size_t size, size_t want)
{
    size_t have = 0;
    while (have < want) {
        ssize_t got = read(fd, buf + have, size - have);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        have += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(have);
}

static int closedwith(int fd, int result)
{
    int err = errno;
    (void)close(fd); /* read-only: nothing to lose */
    errno = err;
    return result;
}

int sweepopen(const char *path, const struct stat *sb, int islink, unsigned char *buf, size_t size,
              size_t *have, int *fd)
{
    *fd = -1;
    *have = 0;
    if (!sweepnamed(path))
        return QEV_SWEEP_SKIP;
    int perl = isperlfile(path); /* never opened: a FIFO named notes.txt is no matter */
    int openfailed = perl ? QEV_SWEEP_OPEN_FAILED : QEV_SWEEP_SIGN_OPEN_FAILED;

    struct stat target;
    if (islink) {
        /* What require or the loader would reach through it. */
        if (stat(path, &target) != 0)
            return openfailed;
        sb = &target;
        if (S_ISDIR(target.st_mode))
            return QEV_SWEEP_SKIP; /* the walk does not enter it; nothing to load */
    }
    /* Anything but a plain file is refused before it is opened: opening a
     * device may do something, a FIFO may never answer. */
    if (sb != nullptr && !S_ISREG(sb->st_mode)) {
        errno = EINVAL;
        return QEV_SWEEP_OPEN_FAILED;
    }
    int f = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | (islink ? 0 : O_NOFOLLOW));
    if (f < 0)
        return errno == ELOOP ? QEV_SWEEP_OPEN_FAILED : openfailed; /* a link since the walk looked */
    struct stat st;
    if (fstat(f, &st) != 0)
        return closedwith(f, openfailed);
    if (!S_ISREG(st.st_mode)) { /* swapped since the walk looked */
        errno = EINVAL;
        return closedwith(f, QEV_SWEEP_OPEN_FAILED);
    }
    if (perl) {
        ssize_t got = readhead(f, buf, size, QEV_ENCRYPTED_HEADER_LEN);
        if (got < 0)
            return closedwith(f, QEV_SWEEP_READ_FAILED);
        *have = static_cast<size_t>(got);
        /* The header compares as text: up to the first zero byte. */
        size_t textlen = strnlen(reinterpret_cast<const char *>(buf),
                                 *have < QEV_ENCRYPTED_HEADER_LEN ? *have : QEV_ENCRYPTED_HEADER_LEN);
        if (textlen == QEV_ENCRYPTED_HEADER_LEN && memcmp(buf, QEV_ENCRYPTED_HEADER, textlen) == 0)
            return closedwith(f, QEV_SWEEP_SKIP);
    }
    *fd = f;
    return QEV_SWEEP_VERIFY;
}
