/* Audit records in the system log (facility authpriv, where sudo's go):
 * what the chain refused, and each run's start and end. Written straight to
 * /dev/log without blocking; with no log there, nothing is written. */
#ifndef QEV_AUDIT_H
#define QEV_AUDIT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QEV_AUDIT_WARNING 4 /* syslog's LOG_WARNING */
#define QEV_AUDIT_NOTICE 5  /* syslog's LOG_NOTICE */

/* How auditappend copies a text. */
#define QEV_AUDIT_RAW 0     /* as it is: our own words */
#define QEV_AUDIT_ESCAPED 1 /* control bytes, DEL, high-bit bytes and "\" as \xHH */
#define QEV_AUDIT_QUOTED 2  /* escaped, '"' too, between double quotes */

/* The program's name in its records (a string that stays). Until a program
 * names itself nothing is recorded, so that routines run outside the
 * programs (the tests') never write to the machine's log. */
void auditidentity(const char *ident);

/* Sends text as one record at level. Never blocks for long, keeps errno,
 * and is safe in a signal handler. */
void auditrecord(int level, const char *text);

/* Appends text to the record in buf (size bytes, at bytes used) as how
 * says, always leaving it terminated; a text that does not fit is cut at a
 * whole byte or escape. Returns the new length. Safe in a signal handler. */
size_t auditappend(char *buf, size_t size, size_t at, const char *text, int how);
/* The same for a number in decimal. */
size_t auditappendnum(char *buf, size_t size, size_t at, unsigned long long n);

/* The record of a refusal: the real user and the message as printed
 * (leading and trailing line breaks and blanks left out). */
void auditrefusal(const char *message);

#ifdef __cplusplus
}
#endif

#endif
