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
 * - every value beginning with "()" (a shell function);
 * - what makes the application's children run or load the caller's code or
 *   read the caller's configuration (see the table for each class):
 *   compressors' and archivers' options (TAR_OPTIONS, GZIP, BZIP, BZIP2,
 *   XZ_OPT, XZ_DEFAULTS, UNZIP, UNZIPOPT, ZIPOPT); version control (every
 *   name beginning with GIT_, SVN_SSH, SVN_EDITOR, CVS_RSH, CVSEDITOR,
 *   HGRCPATH, HGEDITOR); pagers, editors, askpass helpers and remote shells
 *   (LESSOPEN, LESSCLOSE, PAGER, MANPAGER, EDITOR, VISUAL, SUDO_EDITOR,
 *   SSH_ASKPASS, SUDO_ASKPASS, RSYNC_RSH); GUI and graphics module paths
 *   (GIO_EXTRA_MODULES, GIO_MODULE_DIR, GTK_MODULES, GTK3_MODULES, GTK_PATH,
 *   GTK_EXE_PREFIX, GDK_PIXBUF_MODULE_FILE, QT_PLUGIN_PATH,
 *   QT_QPA_PLATFORM_PLUGIN_PATH, LIBGL_DRIVERS_PATH, LIBVA_DRIVERS_PATH,
 *   GST_PLUGIN_PATH, GST_PLUGIN_SYSTEM_PATH); other interpreters' start-up
 *   and library paths (TCLLIBPATH, names beginning with LUA_INIT, LUA_PATH
 *   or LUA_CPATH, NODE_PATH, GEM_PATH, GEM_HOME, PHPRC, PHP_INI_SCAN_DIR,
 *   CLASSPATH, AWKPATH, AWKLIBPATH, VIMINIT, EXINIT); configuration-file
 *   locations (XDG_CONFIG_HOME, XDG_CONFIG_DIRS, XDG_DATA_HOME, XDG_DATA_DIRS,
 *   CURL_HOME, WGETRC, APT_CONFIG); Kerberos and SASL (every name beginning
 *   with KRB5, SASL_PATH, SASL_CONF_PATH); SSLKEYLOGFILE; Perl's
 *   PERL_JSON_BACKEND, PERL_UNICODE, PERL_SIGNALS and PERL_HASH_SEED.
 * Left out when its value holds "unixexec:" (a bus address that starts a
 * program): DBUS_SESSION_BUS_ADDRESS.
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
