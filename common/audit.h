/* Audit records (facility authpriv, where sudo's go): what the chain
 * refused, and each run's start and end. Each record carries the same
 * identifying fields (installation, mode, launcher, user, sudo's caller,
 * login uid, parent and launcher PIDs) so that records join with each other
 * and with sudo's. Written without blocking to the journal's native socket
 * where there is one, else to /dev/log; with neither, nothing is written. */
#ifndef QEV_AUDIT_H
#define QEV_AUDIT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QEV_AUDIT_WARNING 4 /* syslog's LOG_WARNING */
#define QEV_AUDIT_NOTICE 5  /* syslog's LOG_NOTICE */

/* A record's whole syslog datagram (header and text) at most. */
#define QEV_AUDIT_MAX 2048
/* The smallest buffer auditformat works in. */
#define QEV_AUDIT_MIN 128

/* How a text is copied into a record. */
#define QEV_AUDIT_RAW 0     /* as it is: our own words */
#define QEV_AUDIT_ESCAPED 1 /* control bytes, DEL, high-bit bytes and "\" as \xHH */
#define QEV_AUDIT_QUOTED 2  /* escaped, '"' too, between double quotes */

/* One " name=value" field of a record. */
struct AuditField {
    const char *name;  /* null: the field is left out (absent, not cut) */
    const char *value; /* len bytes, NULs included */
    size_t len;
    int how;
    /* Set by auditformat: where the value's text, quotes left out, stands in
     * the record, and how long it is there (0 and 0 when none of it is). */
    size_t at, shown;
};

/* The program's name in its records (a string that stays). Until a program
 * names itself nothing is recorded, so that routines run outside the
 * programs (the tests') never write to the machine's log. */
void auditidentity(const char *ident);

/* Who started the chain, for every later record: the launcher's name
 * ("cqev", "qev", "cqev-remote", or "none" for a wrapper started directly),
 * the mode ("gui", "command-line", "remote") and the launcher's PID (0:
 * this process's). The strings must stay. Reads sudo's variables once. */
void auditcontext(const char *launcher, const char *mode, long launcherpid);

/* What a refusal records of its caller: the working directory (null: the
 * process's own, read when a refusal is recorded) and the user's arguments.
 * The strings must stay. */
void auditcaller(const char *cwd, char *const *args, size_t nargs);

/* Formats "kind:", the fields, then (args not null) " args:" and each
 * argument quoted, into buf (size at least QEV_AUDIT_MIN), always
 * terminated, at most size - 1 bytes. What does not fit is left out: a
 * field's value is cut at a whole byte or escape and keeps its closing
 * quote, an argument goes whole or not at all (with every one after it),
 * and then the record ends with " [left out: N arguments, M bytes]", M
 * counting the caller's bytes not shown. Returns the length. Safe in a
 * signal handler. */
size_t auditformat(char *buf, size_t size, const char *kind, struct AuditField *fields, size_t nfields,
                   char *const *args, size_t nargs);

/* Sends one record of kind ("start", "end", "refused") at level: the
 * identifying fields, then extra, then args when not null. status, when
 * not null, is the journal's QEV_STATUS. Never blocks for long, keeps
 * errno, and is safe in a signal handler once a record was sent. */
void auditsend(int level, const char *kind, const struct AuditField *extra, size_t nextra, char *const *args,
               size_t nargs, const char *status);

/* Whether this process's records reach a log: 0 when none is sent at all
 * (no identity, or neither log's socket there when the first record went;
 * that is decided once a process). Makes the socket where no record has. */
int auditreaches(void);

/* Appends text to the record in buf (size bytes, at bytes used) as how
 * says, always leaving it terminated; a text that does not fit is cut at a
 * whole byte or escape. Returns the new length. Safe in a signal handler. */
size_t auditappend(char *buf, size_t size, size_t at, const char *text, int how);
/* The same for a number in decimal. */
size_t auditappendnum(char *buf, size_t size, size_t at, unsigned long long n);

/* The record of a refusal: the identifying fields, the working directory,
 * the message as printed (leading and trailing line breaks and blanks left
 * out) and the caller's arguments. Uses little stack. */
void auditrefusal(const char *message);

#ifdef __cplusplus
}
#endif

#endif
