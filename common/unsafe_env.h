/* Environment variables that must never reach a program started as root. */
#ifndef QEV_UNSAFE_ENV_H
#define QEV_UNSAFE_ENV_H

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the entry "NAME=value" stays out of an environment handed on as
 * root; 0 otherwise. Names compare case-sensitively; an entry without "="
 * is a name without a value. Left out: every value beginning with "()" (a
 * shell function), and what the table in unsafe_env.cpp lists, each group
 * with what it is for: most names and prefixes whatever their value; LANG,
 * LANGUAGE, LINGUAS, TERM, COLORTERM and LC_* when the value holds "/" or
 * "%"; DBUS_SESSION_BUS_ADDRESS when it holds "unixexec:"; TZ unless it is
 * a zone name or a path below /usr/share/zoneinfo/ that sudo would accept
 * (empty is kept). */
int isunsafeenv(const char *entry);

#ifdef __cplusplus
}
#endif

#endif
