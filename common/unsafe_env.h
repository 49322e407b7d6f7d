/* Environment variables that must never reach a program started as root. */
#ifndef QEV_UNSAFE_ENV_H
#define QEV_UNSAFE_ENV_H

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the entry "NAME=value" stays out of an environment handed on as
 * root; 0 otherwise. Names compare case-sensitively; an entry without "="
 * is a name without a value.
 *
 * Always left out, whatever the value:
 * - the names IFS, CDPATH, LOCALDOMAIN, RES_OPTIONS, HOSTALIASES, NLSPATH,
 *   PATH_LOCALE, TERMINFO, TERMINFO_DIRS, TERMPATH, TERMCAP, ENV, BASH_ENV,
 *   PS4, GLOBIGNORE, BASHOPTS, SHELLOPTS, FPATH, NULLCMD, READNULLCMD,
 *   ZDOTDIR, TMPPREFIX (shells), PERLIO, PERLIO_DEBUG, PERLLIB, PERL5LIB,
 *   PERL5OPT, PERL5DB, PERL_USE_UNSAFE_INC (Perl), RUBYLIB, RUBYOPT,
 *   NODE_OPTIONS, JAVA_TOOL_OPTIONS, _JAVA_OPTIONS, JDK_JAVA_OPTIONS (other
 *   interpreters), OPENSSL_CONF, OPENSSL_ENGINES, OPENSSL_MODULES (OpenSSL
 *   loads engines and providers from them), GCONV_PATH, LOCPATH,
 *   GLIBC_TUNABLES, TZDIR (the C library);
 * - every name beginning with LD_, _RLD, MALLOC_ or PYTHON;
 * - every value beginning with "()" (a shell function).
 * Left out when the value holds "/" or "%" (a file or a format of the
 * caller's choosing): LANG, LANGUAGE, LINGUAS, TERM, COLORTERM and every
 * name beginning with LC_.
 * TZ is kept only as a zone name or as an absolute path below
 * /usr/share/zoneinfo/ (either with one leading ":"), made of letters,
 * digits and "/_+-.,:<>" only, without "..", not beginning with "." or a
 * second ":", shorter than PATH_MAX; empty is kept too. */
int isunsafeenv(const char *entry);

#ifdef __cplusplus
}
#endif

#endif
