/* The chain runs only what no one but root and the user it runs as can
 * change: the trust policy, the installation check and the set-id refusal. */
#ifndef QEV_TRUST_CHECK_H
#define QEV_TRUST_CHECK_H

#include <stddef.h>

struct stat;

#ifdef __cplusplus
extern "C" {
#endif

/* What an object must be. */
enum {
    QEV_TRUST_ANY = 0,                /* any type */
    QEV_TRUST_REGULAR = 1,            /* a regular file */
    QEV_TRUST_DIRECTORY = 2,          /* a directory */
    QEV_TRUST_FILE_OR_DIRECTORY = 3,  /* a regular file or a directory */
    QEV_TRUST_LINK = 4                /* a symbolic link met on the way: only its owner counts */
};

/* The rules an object is held to besides its owner and kind (flags). */
enum {
    QEV_RULE_ROOT_TOO = 1,        /* root may own it as well as the owner given */
    QEV_RULE_STICKY_OK = 2,       /* a sticky directory (an ancestor such as /tmp) may be writable by all */
    QEV_RULE_NO_SETID = 4,        /* no set-user-id or set-group-id bit */
    QEV_RULE_NO_EXTRA_LINKS = 8   /* a regular file has exactly one name */
};

/* The first rule an object breaks, in the order they are tried. */
enum {
    QEV_TRUST_SOUND = 0,
    QEV_FAULT_SYMLINK,               /* a symbolic link where kind is not QEV_TRUST_LINK */
    QEV_FAULT_NOT_REGULAR,
    QEV_FAULT_NOT_DIRECTORY,
    QEV_FAULT_NOT_FILE_OR_DIRECTORY,
    QEV_FAULT_EXTRA_LINKS,           /* a regular file with a second name (QEV_RULE_NO_EXTRA_LINKS) */
    QEV_FAULT_SETID,                 /* QEV_RULE_NO_SETID */
    QEV_FAULT_OWNER,                 /* owned by neither owner nor (QEV_RULE_ROOT_TOO) root */
    QEV_FAULT_GROUP_WRITABLE,
    QEV_FAULT_OTHERS_WRITABLE
};

/* The one trust policy: the owner and mode rules for the object st
 * describes (from lstat/fstatat without following a link, or fstat).
 * Returns QEV_TRUST_SOUND or the first fault; prints nothing. Every check
 * of what the chain runs, reads or unpacks goes through it, each caller
 * with its own messages: the installation check below with (geteuid(),
 * QEV_RULE_ROOT_TOO, QEV_RULE_STICKY_OK for ancestors only); the check of
 * a staged archive tree with (geteuid(), QEV_TRUST_FILE_OR_DIRECTORY,
 * QEV_RULE_NO_SETID | QEV_RULE_NO_EXTRA_LINKS), where a link is a fault. */
int trustfault(const struct stat *st, int kind, unsigned owner, int rules);

/* Ends the process when the real and effective user or group ids differ
 * (a set-user-id or set-group-id bit): the chain is started as root or
 * through sudo, never through a set-id bit. Prints
 * "QEV Error: TAG - started with a set-user-id or set-group-id bit; start qev / cqev as root, or via sudo! Exiting."
 * and exits 1. The first thing the launcher and the wrapper do. */
void refusesetid(const char *tag);

/* Checks the object open on fd (named path in the message; an O_PATH
 * descriptor will do): not a symbolic link, of the given kind, owned by root
 * or by the effective user, not writable by its group or by others. On a
 * failure prints "QEV Error: TAG - PATH REASON. Exiting." (reasons: "is a
 * symbolic link", "is not a regular file", "is not a directory", "is not
 * owned by root" when the effective user is root, else "is not owned by root
 * or by uid N", "is writable by its group", "is writable by others",
 * "cannot be examined: ERROR"), writes the status line
 * "Error: TAG - installation not trusted.\n" while status updates are on,
 * and exits 1. Check the descriptor that is then used, so that nothing can
 * be swapped in between. */
void trustopened(const char *tag, int fd, const char *path, int kind);

/* Checks the installation directory instdir (absolute, as resolved; a
 * trailing "/" is allowed), failing as trustopened does: every directory
 * from "/" down to it (an ancestor with the sticky bit may be writable by
 * others, like /tmp), the directory itself, lib64/ and bin/, the regular
 * files qev.sig, qev.sig.ed25519, lib64/cqev64 (as trustwrapper does) and lib64/libqev.so,
 * and in remote mode (isremote) lib64.tar.gz and bin.tar.gz (of any kind:
 * the unpacking refuses what is not a regular file). Each name is
 * resolved one at a time without letting the kernel follow a link: every
 * symbolic link met on the way must itself be owned by root or by the
 * effective user (its directory is checked on the way), and its target is
 * followed and checked name by name, so a root-owned directory of links
 * into an installation passes where the installation does. A name that
 * does not exist is passed over: only a trusted user could create it in the
 * checked directories, and the step that needs it reports it. */
void trustinstallation(const char *tag, const char *instdir);

/* Checks the wrapper program path (INST/lib64/cqev64) as trustinstallation
 * does and what the loader takes from beside it ($ORIGIN): the libqev.so in
 * the directory the program resolves into, and that directory itself, which
 * no one else may write to, sticky or not. Fills resolved (len bytes) with
 * the program's path with every link resolved, every name of which passed:
 * the path to execute. When a name on the way does not exist, resolved is
 * path unchanged and the exec fails as it would have. Ends the process as
 * trustopened does on every other failure. */
void trustwrapper(const char *tag, const char *path, char *resolved, size_t len);

#ifdef __cplusplus
}
#endif

#endif
