/* Environment variables that must never reach a program started as root. */
#ifndef QEV_UNSAFE_ENV_H
#define QEV_UNSAFE_ENV_H

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the entry "NAME=value" is one that sudo removes from an environment
 * even when told to keep it, or one the C library's loader reads; 0 otherwise.
 * Removed: the names IFS, CDPATH, LOCALDOMAIN, RES_OPTIONS, HOSTALIASES,
 * NLSPATH, PATH_LOCALE, TERMINFO, TERMINFO_DIRS, TERMPATH, TERMCAP, ENV,
 * BASH_ENV, PS4, GLOBIGNORE, BASHOPTS, SHELLOPTS, JAVA_TOOL_OPTIONS,
 * PERLIO_DEBUG, PERLLIB, PERL5LIB, PERL5OPT, PERL5DB, FPATH, NULLCMD,
 * READNULLCMD, ZDOTDIR, TMPPREFIX, PYTHONHOME, PYTHONPATH, PYTHONINSPECT,
 * PYTHONUSERBASE, RUBYLIB, RUBYOPT, GCONV_PATH, LOCPATH, GLIBC_TUNABLES; every
 * name beginning with LD_, _RLD or MALLOC_; every value beginning with "()"
 * (a shell function). Names compare case-sensitively. An entry without "="
 * is a name without a value. */
int isunsafeenv(const char *entry);

#ifdef __cplusplus
}
#endif

#endif
