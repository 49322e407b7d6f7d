#include "common/audit.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include "common/escape_text.h"
#include "common/globals.h"
#include "common/trust_check.h"

#define QEV_AUDIT_SOCKET "/dev/log"
#define QEV_AUDIT_JOURNAL "/run/systemd/journal/socket"
#define QEV_AUDIT_AUTHPRIV (10 << 3) /* syslog's LOG_AUTHPRIV */
#define QEV_AUDIT_WAIT_MS 200        /* the longest a full log may hold a start up */
#define QEV_AUDIT_MARKER_MAX 72      /* " [left out: N arguments, M bytes]" with 20-digit numbers */
#define QEV_NO_LOGINUID "4294967295" /* the kernel's "not set" */

/* The journal's message ids, one per kind of record. */
#define QEV_ID_START "c84df4cd8ee1414d87383a5b86980f2e"
#define QEV_ID_END "1b21415f83c54181a22bb2a29a8fb3c2"
#define QEV_ID_REFUSED "941a526228434940a0d78a58d475f0f7"

static const char *auditident;
static const char *auditlauncher;
static const char *auditmode;
static long auditlauncherpid;
static const char *auditsudouser;
static const char *auditsudouid;
static int auditsudoread;
static const char *auditcwd;
static char *const *auditargs;
static size_t auditnargs;

/* Read only once a record is sent, then kept for the process. */
static int auditaccountread;
static char auditusername[256];
static char auditloginuid[16];

/* The log's socket: -2 not looked for yet, -1 none. */
static int auditsock = -2;
static int auditjournal;
static int auditstream;

void auditidentity(const char *ident)
{
    auditident = ident;
}

static void readsudo(void)
{
    auditsudouser = getenv("SUDO_USER");
    auditsudouid = getenv("SUDO_UID");
    auditsudoread = 1;
}

void auditcontext(const char *launcher, const char *mode, long launcherpid)
{
    auditlauncher = launcher;
    auditmode = mode;
    auditlauncherpid = launcherpid;
    readsudo();
}

void auditcaller(const char *cwd, char *const *args, size_t nargs)
{
    auditcwd = cwd;
    auditargs = args;
    auditnargs = nargs;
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

/* How a byte of a caller's text shows: escaped, or as it is. NUL too is
 * escaped, since a value comes with its length. */
static int mustescape(unsigned char c, int how)
{
    return how != QEV_AUDIT_RAW &&
           (c == '\0' || isunprintablebyte(c) || c == '\\' || (how == QEV_AUDIT_QUOTED && c == '"'));
}

static size_t putbyte(char *buf, size_t at, unsigned char c, int how)
{
    if (mustescape(c, how)) {
        hexescapebyte(c, buf + at);
        return at + 4;
    }
    buf[at] = static_cast<char>(c);
    return at + 1;
}

static size_t putraw(char *buf, size_t at, const char *text, size_t len)
{
    memcpy(buf + at, text, len);
    return at + len;
}

/* One pass of auditformat with text no longer than limit; *left set when
 * anything was left out, with the counts. */
static size_t formatpass(char *buf, size_t limit, const char *kind, struct AuditField *fields, size_t nfields,
                         char *const *args, size_t nargs, int *left, size_t *leftargs, size_t *leftbytes)
{
    size_t at = 0;
    size_t kindlen = strlen(kind);
    if (kindlen + 1 > limit)
        kindlen = limit - 1; /* our own word: never more than a few letters */
    at = putraw(buf, at, kind, kindlen);
    buf[at++] = ':';
    for (size_t f = 0; f < nfields; ++f) {
        struct AuditField *field = &fields[f];
        field->at = 0;
        field->shown = 0;
        if (field->name == nullptr)
            continue;
        const int quoted = field->how == QEV_AUDIT_QUOTED;
        const size_t namelen = strlen(field->name);
        if (at + 2 + namelen + (quoted ? 2 : 0) > limit) {
            *left = 1; /* not even its name fits */
            *leftbytes += field->len;
            continue;
        }
        buf[at++] = ' ';
        at = putraw(buf, at, field->name, namelen);
        buf[at++] = '=';
        if (quoted)
            buf[at++] = '"';
        const size_t end = limit - (quoted ? 1 : 0);
        field->at = at;
        size_t i = 0;
        for (; i < field->len; ++i) {
            unsigned char c = static_cast<unsigned char>(field->value[i]);
            if (at + (mustescape(c, field->how) ? 4 : 1) > end)
                break;
            at = putbyte(buf, at, c, field->how);
        }
        field->shown = at - field->at;
        if (i < field->len) {
            *left = 1;
            *leftbytes += field->len - i;
        }
        if (quoted)
            buf[at++] = '"';
    }
    if (args != nullptr) {
        static const char label[] = " args:";
        size_t i = 0;
        if (at + sizeof label - 1 <= limit) {
            at = putraw(buf, at, label, sizeof label - 1);
            for (; i < nargs && args[i] != nullptr; ++i) {
                /* Whole or not at all: measured before a byte is written. */
                size_t need = 3;
                const unsigned char *p = reinterpret_cast<const unsigned char *>(args[i]);
                for (; *p != '\0' && at + need <= limit; ++p)
                    need += mustescape(*p, QEV_AUDIT_QUOTED) ? 4 : 1;
                if (at + need > limit)
                    break;
                buf[at++] = ' ';
                buf[at++] = '"';
                for (p = reinterpret_cast<const unsigned char *>(args[i]); *p != '\0'; ++p)
                    at = putbyte(buf, at, *p, QEV_AUDIT_QUOTED);
                buf[at++] = '"';
            }
        }
        for (; i < nargs && args[i] != nullptr; ++i) {
            *left = 1;
            ++*leftargs;
            *leftbytes += strlen(args[i]);
        }
    }
    buf[at] = '\0';
    return at;
}

size_t auditformat(char *buf, size_t size, const char *kind, struct AuditField *fields, size_t nfields,
                   char *const *args, size_t nargs)
{
    if (size < QEV_AUDIT_MIN) {
        if (size > 0)
            buf[0] = '\0';
        return 0;
    }
    int left = 0;
    size_t leftargs = 0;
    size_t leftbytes = 0;
    size_t at = formatpass(buf, size - 1, kind, fields, nfields, args, nargs, &left, &leftargs, &leftbytes);
    if (!left)
        return at;
    /* Again with room for the marker, which then tells what is missing. */
    left = 0;
    leftargs = 0;
    leftbytes = 0;
    at = formatpass(buf, size - 1 - QEV_AUDIT_MARKER_MAX, kind, fields, nfields, args, nargs, &left, &leftargs,
                    &leftbytes);
    at = auditappend(buf, size, at, " [left out: ", QEV_AUDIT_RAW);
    at = auditappendnum(buf, size, at, leftargs);
    at = auditappend(buf, size, at, " arguments, ", QEV_AUDIT_RAW);
    at = auditappendnum(buf, size, at, leftbytes);
    return auditappend(buf, size, at, " bytes]", QEV_AUDIT_RAW);
}

/* A connected, non-blocking socket of type to path, or -1 with errno set. */
static int connectto(const char *path, int type)
{
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path, strlen(path) + 1);
    int fd = socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<const struct sockaddr *>(&addr), sizeof addr) == 0)
        return fd;
    int err = errno;
    (void)close(fd); /* never connected: nothing to lose */
    errno = err;
    return -1;
}

/* The log's socket, made on the first record and kept for the process; no
 * socket at all where neither log is there. The journal takes its native
 * datagrams; /dev/log datagrams as every current syslog daemon takes them,
 * or a stream where only that is taken (older syslog daemons). */
static int auditsink(void)
{
    if (auditsock != -2)
        return auditsock;
    auditsock = -1;
    if (access(QEV_AUDIT_JOURNAL, F_OK) == 0) {
        int fd = connectto(QEV_AUDIT_JOURNAL, SOCK_DGRAM);
        if (fd >= 0) {
            auditjournal = 1;
            auditsock = fd;
            return fd;
        }
    }
    if (access(QEV_AUDIT_SOCKET, F_OK) != 0)
        return -1;
    int fd = connectto(QEV_AUDIT_SOCKET, SOCK_DGRAM);
    if (fd < 0 && errno == EPROTOTYPE) {
        fd = connectto(QEV_AUDIT_SOCKET, SOCK_STREAM);
        auditstream = fd >= 0;
    }
    auditsock = fd;
    return fd;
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

static void sendall(int fd, const struct iovec *iov, size_t niov)
{
    int waited = 0;
    struct iovec rest[48];
    if (niov > sizeof rest / sizeof rest[0])
        return;
    memcpy(rest, iov, niov * sizeof *iov);
    struct iovec *first = rest;
    while (niov > 0) {
        struct msghdr msg;
        memset(&msg, 0, sizeof msg);
        msg.msg_iov = first;
        msg.msg_iovlen = niov;
        ssize_t sent = sendmsg(fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && roomfor(fd, &waited))
                continue;
            return; /* the log is gone or full: the run goes on without its record */
        }
        if (!auditstream)
            return; /* a datagram goes whole or not at all */
        size_t done = static_cast<size_t>(sent);
        while (niov > 0 && done >= first->iov_len) {
            done -= first->iov_len;
            ++first;
            --niov;
        }
        if (niov > 0) {
            first->iov_base = static_cast<char *>(first->iov_base) + done;
            first->iov_len -= done;
        }
    }
}

/* Whether the passwd line (len bytes) is uid's; its name into name. */
static int accountline(const char *line, size_t len, const char *uidtext, char *name, size_t size)
{
    const char *end = line + len;
    const char *colon1 = static_cast<const char *>(memchr(line, ':', len));
    if (colon1 == nullptr || colon1 == line || line[0] == '+' || line[0] == '-')
        return 0;
    const char *colon2 = static_cast<const char *>(memchr(colon1 + 1, ':', static_cast<size_t>(end - colon1 - 1)));
    if (colon2 == nullptr)
        return 0;
    const char *uidstart = colon2 + 1;
    const char *colon3 = static_cast<const char *>(memchr(uidstart, ':', static_cast<size_t>(end - uidstart)));
    size_t uidlen = static_cast<size_t>((colon3 != nullptr ? colon3 : end) - uidstart);
    if (uidlen != strlen(uidtext) || memcmp(uidstart, uidtext, uidlen) != 0)
        return 0;
    size_t namelen = static_cast<size_t>(colon1 - line);
    if (namelen >= size)
        return 0;
    memcpy(name, line, namelen);
    name[namelen] = '\0';
    return 1;
}

/* The local account's name for uidtext, or "": /etc/passwd only, never the
 * name service, which would load its modules (and their descriptors) into
 * the process the application runs in. Plain reads on a small buffer: no
 * allocation, little stack, safe in a signal handler. */
static void accountname(const char *uidtext, char *name, size_t size)
{
    name[0] = '\0';
    int fd = open("/etc/passwd", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    char buf[512];
    size_t have = 0;
    int skipping = 0; /* within a line longer than the buffer: none of ours */
    for (;;) {
        ssize_t got = read(fd, buf + have, sizeof buf - have);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (have > 0 && !skipping)
                (void)accountline(buf, have, uidtext, name, size); /* a last line without its newline */
            break;
        }
        have += static_cast<size_t>(got);
        size_t start = 0;
        const char *nl;
        while ((nl = static_cast<const char *>(memchr(buf + start, '\n', have - start))) != nullptr) {
            size_t len = static_cast<size_t>(nl - (buf + start));
            if (!skipping && accountline(buf + start, len, uidtext, name, size)) {
                (void)close(fd); /* read-only */
                return;
            }
            skipping = 0;
            start += len + 1;
        }
        memmove(buf, buf + start, have - start);
        have -= start;
        if (have == sizeof buf) {
            skipping = 1;
            have = 0;
        }
    }
    (void)close(fd); /* read-only */
}

/* The login uid the kernel keeps for the session, or "" when none is set. */
static void loginuid(char *buf, size_t size)
{
    buf[0] = '\0';
    int fd = open("/proc/self/loginuid", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ssize_t got = read(fd, buf, size - 1);
    (void)close(fd); /* read-only */
    if (got <= 0) {
        buf[0] = '\0';
        return;
    }
    buf[got] = '\0';
    buf[strcspn(buf, "\n")] = '\0';
    if (strcmp(buf, QEV_NO_LOGINUID) == 0 || strspn(buf, "0123456789") != strlen(buf))
        buf[0] = '\0';
}

static void decimal(char *out, size_t size, unsigned long long n)
{
    (void)auditappendnum(out, size, 0, n);
}

static struct AuditField field(const char *name, const char *value, int how)
{
    struct AuditField f;
    memset(&f, 0, sizeof f);
    f.name = name;
    f.value = value;
    f.len = value != nullptr ? strlen(value) : 0;
    f.how = how;
    if (value == nullptr)
        f.name = nullptr;
    return f;
}

/* Three pieces of a journal datagram: "NAME=", the value, "\n". */
static size_t journalfield(struct iovec *iov, size_t n, const char *name, const char *value, size_t len)
{
    static char newline[] = "\n";
    iov[n].iov_base = const_cast<char *>(name);
    iov[n].iov_len = strlen(name);
    iov[n + 1].iov_base = const_cast<char *>(value);
    iov[n + 1].iov_len = len;
    iov[n + 2].iov_base = newline;
    iov[n + 2].iov_len = 1;
    return n + 3;
}

static size_t journalspan(struct iovec *iov, size_t n, const char *name, const char *record,
                          const struct AuditField *f)
{
    if (f->name == nullptr || (f->shown == 0 && f->at == 0))
        return n;
    return journalfield(iov, n, name, record + f->at, f->shown);
}

enum { F_DIR, F_MODE, F_LAUNCHER, F_USER, F_UID, F_SUDOUSER, F_SUDOUID, F_LOGINUID, F_PPID, F_LAUNCHERPID, F_EXTRA };
#define QEV_AUDIT_MAX_EXTRA 4

void auditsend(int level, const char *kind, const struct AuditField *extra, size_t nextra, char *const *args,
               size_t nargs, const char *status)
{
    if (auditident == nullptr || nextra > QEV_AUDIT_MAX_EXTRA)
        return;
    int saved = errno;
    int fd = auditsink();
    if (fd < 0) {
        errno = saved;
        return;
    }
    char uidtext[24];
    /* The real user as the set-id refusal read it, where it has: it cannot change. */
    decimal(uidtext, sizeof uidtext, startuid != static_cast<unsigned>(-1) ? startuid : getuid());
    if (!auditaccountread) {
        accountname(uidtext, auditusername, sizeof auditusername);
        loginuid(auditloginuid, sizeof auditloginuid);
        auditaccountread = 1;
    }
    if (!auditsudoread)
        readsudo();
    const long pid = static_cast<long>(getpid());
    char pidtext[24], ppidtext[24], launchertext[24];
    decimal(pidtext, sizeof pidtext, static_cast<unsigned long long>(pid));
    decimal(ppidtext, sizeof ppidtext, static_cast<unsigned long long>(getppid()));
    decimal(launchertext, sizeof launchertext, static_cast<unsigned long long>(auditlauncherpid));

    struct AuditField fields[F_EXTRA + QEV_AUDIT_MAX_EXTRA];
    fields[F_DIR] = field("dir", myResolvedPath != nullptr ? myResolvedPath : "", QEV_AUDIT_QUOTED);
    fields[F_MODE] = field("mode", auditmode != nullptr ? auditmode : "command-line", QEV_AUDIT_RAW);
    fields[F_LAUNCHER] = field("launcher", auditlauncher != nullptr ? auditlauncher : auditident, QEV_AUDIT_RAW);
    fields[F_USER] = field("user", auditusername, QEV_AUDIT_QUOTED);
    fields[F_UID] = field("uid", uidtext, QEV_AUDIT_RAW);
    fields[F_SUDOUSER] = field("sudo_user", auditsudouser, QEV_AUDIT_QUOTED);
    fields[F_SUDOUID] = field("sudo_uid", auditsudouid, QEV_AUDIT_QUOTED);
    fields[F_LOGINUID] = field("loginuid", auditloginuid[0] != '\0' ? auditloginuid : nullptr, QEV_AUDIT_RAW);
    fields[F_PPID] = field("ppid", ppidtext, QEV_AUDIT_RAW);
    fields[F_LAUNCHERPID] =
        field("launcher_pid", auditlauncherpid != 0 && auditlauncherpid != pid ? launchertext : nullptr,
              QEV_AUDIT_RAW);
    for (size_t i = 0; i < nextra; ++i)
        fields[F_EXTRA + i] = extra[i];

    /* RFC 3164 without the timestamp, which the log adds on receipt: no
     * time-zone file of the caller's (TZ) is ever read for it. The journal
     * takes the same text as its message. */
    char record[QEV_AUDIT_MAX + 1];
    size_t head = auditappend(record, sizeof record, 0, "<", QEV_AUDIT_RAW);
    char leveltext[4] = {static_cast<char>('0' + (level & 7)), '\0'};
    head = auditappendnum(record, sizeof record, head, static_cast<unsigned>(QEV_AUDIT_AUTHPRIV | (level & 7)));
    head = auditappend(record, sizeof record, head, ">", QEV_AUDIT_RAW);
    head = auditappend(record, sizeof record, head, auditident, QEV_AUDIT_ESCAPED);
    head = auditappend(record, sizeof record, head, "[", QEV_AUDIT_RAW);
    head = auditappend(record, sizeof record, head, pidtext, QEV_AUDIT_RAW);
    head = auditappend(record, sizeof record, head, "]: ", QEV_AUDIT_RAW);
    const size_t len =
        auditformat(record + head, sizeof record - head, kind, fields, F_EXTRA + nextra, args, nargs);
    const char *text = record + head;

    struct iovec iov[48];
    size_t n = 0;
    if (auditjournal) {
        const char *id = strcmp(kind, "start") == 0 ? QEV_ID_START : strcmp(kind, "end") == 0 ? QEV_ID_END
                                                                                                : QEV_ID_REFUSED;
        n = journalfield(iov, n, "MESSAGE=", text, len);
        n = journalfield(iov, n, "MESSAGE_ID=", id, strlen(id));
        n = journalfield(iov, n, "PRIORITY=", leveltext, 1);
        n = journalfield(iov, n, "SYSLOG_FACILITY=", "10", 2);
        n = journalfield(iov, n, "SYSLOG_IDENTIFIER=", auditident, strlen(auditident));
        n = journalfield(iov, n, "SYSLOG_PID=", pidtext, strlen(pidtext));
        n = journalspan(iov, n, "QEV_DIR=", text, &fields[F_DIR]);
        n = journalspan(iov, n, "QEV_MODE=", text, &fields[F_MODE]);
        n = journalspan(iov, n, "QEV_LAUNCHER=", text, &fields[F_LAUNCHER]);
        n = journalspan(iov, n, "QEV_USER=", text, &fields[F_USER]);
        n = journalspan(iov, n, "QEV_UID=", text, &fields[F_UID]);
        n = journalspan(iov, n, "QEV_SUDO_USER=", text, &fields[F_SUDOUSER]);
        if (status != nullptr)
            n = journalfield(iov, n, "QEV_STATUS=", status, strlen(status));
    } else {
        iov[0].iov_base = record;
        /* A stream carries records ended by their terminating zero. */
        iov[0].iov_len = head + len + (auditstream ? 1 : 0);
        n = 1;
    }
    sendall(fd, iov, n);
    errno = saved;
}

int auditreaches(void)
{
    const int saved = errno;
    const int reaches = auditident != nullptr && auditsink() >= 0;
    errno = saved;
    return reaches;
}

void auditrefusal(const char *message)
{
    if (auditident == nullptr || message == nullptr)
        return;
    /* The message as one line: its framing line breaks and blanks go. */
    const char *from = message;
    while (*from == '\n' || *from == ' ')
        ++from;
    size_t len = strlen(from);
    while (len > 0 && (from[len - 1] == '\n' || from[len - 1] == ' '))
        --len;

    /* Static, not on the stack: a refusal must go out within a small stack. */
    static char cwdbuf[PATH_MAX];
    const char *cwd = auditcwd;
    if (cwd == nullptr)
        cwd = getcwd(cwdbuf, sizeof cwdbuf) != nullptr ? cwdbuf : "";
    struct AuditField extra[2] = {field("cwd", cwd, QEV_AUDIT_QUOTED), field("message", from, QEV_AUDIT_QUOTED)};
    extra[1].len = len;
    static char *const noargs[] = {nullptr};
    auditsend(QEV_AUDIT_WARNING, "refused", extra, 2, auditargs != nullptr ? auditargs : noargs,
              auditargs != nullptr ? auditnargs : 0, nullptr);
}
