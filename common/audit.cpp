#include "common/audit.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "common/escape_text.h"

#define QEV_AUDIT_SOCKET "/dev/log"
#define QEV_AUDIT_AUTHPRIV (10 << 3) /* syslog's LOG_AUTHPRIV */
#define QEV_AUDIT_MAX 8192           /* a record's longest datagram; longer ones are cut */
#define QEV_AUDIT_WAIT_MS 200        /* the longest a full log may hold a start up */

static const char *auditident;

void auditidentity(const char *ident)
{
    auditident = ident;
}

size_t auditappend(char *buf, size_t size, size_t at, const char *text, int how)
{
    if (size == 0 || at >= size)
        return at;
    /* Room for the closing quote and the terminator, claimed up front. */
    size_t end = size - 1 - (how == QEV_AUDIT_QUOTED ? 1 : 0);
    if (how == QEV_AUDIT_QUOTED && at < end)
        buf[at++] = '"';
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != '\0'; ++p) {
        unsigned char c = *p;
        /* Besides what never shows raw, what would let a field end early. */
        bool escape = how != QEV_AUDIT_RAW &&
                      (isunprintablebyte(c) || c == '\\' || (how == QEV_AUDIT_QUOTED && c == '"'));
        size_t need = escape ? 4 : 1;
        if (at + need > end)
            break;
        if (escape) {
            hexescapebyte(c, buf + at);
            at += 4;
        } else {
            buf[at++] = static_cast<char>(c);
        }
    }
    if (how == QEV_AUDIT_QUOTED && at < size - 1)
        buf[at++] = '"';
    buf[at] = '\0';
    return at;
}

size_t auditappendnum(char *buf, size_t size, size_t at, unsigned long long n)
{
    char digits[24];
    size_t i = sizeof digits - 1;
    digits[i] = '\0';
    do {
        digits[--i] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    return auditappend(buf, size, at, digits + i, QEV_AUDIT_RAW);
}

/* A connected, non-blocking socket to the log, or -1. Datagrams as every
 * current syslog daemon and journald take them; a log that only takes a
 * stream (older syslog daemons) gets that. */
static int opensink(int *stream)
{
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, QEV_AUDIT_SOCKET, sizeof QEV_AUDIT_SOCKET);
    const int types[] = {SOCK_DGRAM, SOCK_STREAM};
    for (int type : types) {
        int fd = socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return -1;
        if (connect(fd, reinterpret_cast<const struct sockaddr *>(&addr), sizeof addr) == 0) {
            *stream = type == SOCK_STREAM;
            return fd;
        }
        int err = errno;
        (void)close(fd); /* never connected: nothing to lose */
        if (err != EPROTOTYPE)
            return -1; /* no log here, or none that would take us */
    }
    return -1;
}

/* Waits once, briefly, for room in a full log; then the record is dropped. */
static int roomfor(int fd, int *waited)
{
    if (*waited)
        return 0;
    *waited = 1;
    struct pollfd p = {fd, POLLOUT, 0};
    return poll(&p, 1, QEV_AUDIT_WAIT_MS) == 1;
}

static void sendall(int fd, int stream, const char *data, size_t len)
{
    int waited = 0;
    while (len > 0) {
        ssize_t sent = send(fd, data, len, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && roomfor(fd, &waited))
                continue;
            return; /* the log is gone or full: the run goes on without its record */
        }
        if (!stream)
            return; /* a datagram goes whole or not at all */
        data += sent;
        len -= static_cast<size_t>(sent);
    }
}

void auditrecord(int level, const char *text)
{
    if (auditident == nullptr)
        return;
    int saved = errno;
    /* RFC 3164 without the timestamp, which the log adds on receipt: no
     * time-zone file of the caller's (TZ) is ever read for it. */
    char dgram[QEV_AUDIT_MAX];
    size_t at = auditappend(dgram, sizeof dgram, 0, "<", QEV_AUDIT_RAW);
    at = auditappendnum(dgram, sizeof dgram, at, static_cast<unsigned>(QEV_AUDIT_AUTHPRIV | (level & 7)));
    at = auditappend(dgram, sizeof dgram, at, ">", QEV_AUDIT_RAW);
    at = auditappend(dgram, sizeof dgram, at, auditident, QEV_AUDIT_ESCAPED);
    at = auditappend(dgram, sizeof dgram, at, "[", QEV_AUDIT_RAW);
    at = auditappendnum(dgram, sizeof dgram, at, static_cast<unsigned long long>(getpid()));
    at = auditappend(dgram, sizeof dgram, at, "]: ", QEV_AUDIT_RAW);
    at = auditappend(dgram, sizeof dgram, at, text, QEV_AUDIT_RAW);

    int stream = 0;
    int fd = opensink(&stream);
    if (fd >= 0) {
        /* A stream carries records ended by their terminating zero. */
        sendall(fd, stream, dgram, at + (stream ? 1 : 0));
        (void)close(fd); /* sent or dropped already: close reports nothing of use */
    }
    errno = saved;
}

void auditrefusal(const char *message)
{
    if (auditident == nullptr || message == nullptr)
        return;
    /* The message as one line: its framing line breaks and blanks go. */
    char text[QEV_AUDIT_MAX / 2];
    const char *from = message;
    while (*from == '\n' || *from == ' ')
        ++from;
    size_t len = strlen(from);
    while (len > 0 && (from[len - 1] == '\n' || from[len - 1] == ' '))
        --len;
    if (len >= sizeof text)
        len = sizeof text - 1;
    memcpy(text, from, len);
    text[len] = '\0';

    char record[QEV_AUDIT_MAX];
    size_t at = auditappend(record, sizeof record, 0, "refused: uid=", QEV_AUDIT_RAW);
    at = auditappendnum(record, sizeof record, at, getuid());
    at = auditappend(record, sizeof record, at, " message=", QEV_AUDIT_RAW);
    (void)auditappend(record, sizeof record, at, text, QEV_AUDIT_QUOTED);
    auditrecord(QEV_AUDIT_WARNING, record);
}
