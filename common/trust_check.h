/* The chain runs only what no one but root and the user it runs as can
 * change: the trust policy, the installation check and the set-id refusal. */
#ifndef QEV_TRUST_CHECK_H
#define QEV_TRUST_CHECK_H

#include <limits.h>
#include <stddef.h>
#include <sys/stat.h>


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
    QEV_FAULT_OTHERS_WRITABLE,
    QEV_FAULT_WRITABLE               /* never returned: either of the two above, told as one */
};

/* The words after a path for fault (QEV_FAULT_OWNER: as root's, "is not
 * owned by root"), one table for every caller; null for QEV_TRUST_SOUND. */
const char *trustfaultwords(int fault);

/* The one trust policy: the owner and mode rules for the object st
 * describes (from lstat/fstatat without following a link, or fstat).
 * Returns QEV_TRUST_SOUND or the first fault; prints nothing. Every check
 * of what the chain runs, reads or unpacks goes through it, each caller
 * with its own messages: the installation check below with (geteuid(),
 * QEV_RULE_ROOT_TOO, QEV_RULE_STICKY_OK for ancestors only); the check of
 * a staged archive tree with (geteuid(), QEV_TRUST_FILE_OR_DIRECTORY,
 * QEV_RULE_NO_SETID | QEV_RULE_NO_EXTRA_LINKS), where a link is a fault. */
int trustfault(const struct stat *st, int kind, unsigned owner, int rules);

/* Ends the process for fault (trustfault's, with the effective user as
 * owner and root too) of the object at path, as trustopened does. */
[[noreturn]] void trustfaultdie(const char *tag, const char *path, int fault);

/* Ends the process when the real and effective user or group ids differ
 * (a set-user-id or set-group-id bit): the chain is started as root or
 * through sudo, never through a set-id bit. Prints
 * "QEV Error: TAG - started with a set-user-id or set-group-id bit; start qev / cqev as root, or via sudo! Exiting."
 * and exits 1. The first thing the launcher and the wrapper do. */
void refusesetid(const char *tag);

/* The real and effective user ids as refusesetid read them: they cannot
 * change during a start, so no step asks the kernel again. -1 before. */
extern unsigned startuid, starteuid;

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

/* The named entries of an installation, each looked up relative to its
 * parent's checked descriptor: (slot, parent slot, name, kind, remote only).
 * A new entry is one line here. */
#define QEV_INSTALL_ENTRIES(X)                                                 \
    X(QEV_ENTRY_SIG, QEV_ENTRY_TOP, "qev.sig", QEV_TRUST_REGULAR, 0)           \
    X(QEV_ENTRY_SIG_SIGNATURE, QEV_ENTRY_TOP, "qev.sig.ed25519", QEV_TRUST_REGULAR, 0) \
    X(QEV_ENTRY_BIN, QEV_ENTRY_TOP, "bin", QEV_TRUST_DIRECTORY, 0)             \
    X(QEV_ENTRY_LIB64, QEV_ENTRY_TOP, "lib64", QEV_TRUST_DIRECTORY, 0)         \
    X(QEV_ENTRY_WRAPPER, QEV_ENTRY_LIB64, "cqev64", QEV_TRUST_REGULAR, 0)      \
    X(QEV_ENTRY_LIBQEV, QEV_ENTRY_LIB64, "libqev.so", QEV_TRUST_REGULAR, 0)    \
    X(QEV_ENTRY_LIB64_TAR, QEV_ENTRY_TOP, "lib64.tar.gz", QEV_TRUST_ANY, 1)    \
    X(QEV_ENTRY_BIN_TAR, QEV_ENTRY_TOP, "bin.tar.gz", QEV_TRUST_ANY, 1)

/* Slots of trustedinstall.entry: the installation directory, then each
 * named entry in the order above, which is the order they are checked. */
#define QEV_ENTRY_SLOT(slot, parent, name, kind, remote) slot,
enum { QEV_ENTRY_TOP = 0, QEV_INSTALL_ENTRIES(QEV_ENTRY_SLOT) QEV_ENTRY_COUNT };
#undef QEV_ENTRY_SLOT

/* One checked object of the installation. */
struct TrustedEntry {
    int fd;           /* O_PATH and close-on-exec, of what was checked; -1: not there */
    const char *path; /* its path with every link resolved, each name on it checked ("" when fd is -1);
                       * the check's own copy, on the heap: a table of PATH_MAX arrays would
                       * fault in a page per entry on every start */
    struct stat st;   /* its status as the check took it: a missing name below it is passed over
                       * or not by its mode, and a later use compares what it finds with it */
};

/* What trustinstallation found, for the steps that use it: nothing of the
 * installation is looked up by name again where a descriptor here will do. */
struct TrustedInstallation {
    struct TrustedEntry entry[QEV_ENTRY_COUNT];
};
extern struct TrustedInstallation trustedinstall;

/* Checks the installation directory instdir (absolute, as resolved; a
 * trailing "/" is allowed), failing as trustopened does, and fills
 * trustedinstall: every directory from "/" down to it (an ancestor with the
 * sticky bit may be writable by others, like /tmp), the directory itself,
 * and each named entry of QEV_INSTALL_ENTRIES (the remote ones only when
 * remote is set: remote mode; those of any kind: the unpacking refuses what is not a
 * regular file). Each directory is opened once, without letting the kernel
 * follow a link, its status taken once and checked once; every symbolic
 * link met on the way must itself be owned by root or by the effective user
 * (its directory is checked on the way), and its target is followed and
 * checked name by name, so a root-owned directory of links into an
 * installation passes where the installation does. A name that does not
 * exist is passed over (its slot stays -1, and the step that needs it
 * reports it) only where it is missing from a directory no one but root and
 * the effective user may write to, sticky or not; anywhere else it is a
 * refusal naming the path: someone else could create it. Entries below a
 * missing one are missing too. Called once per program. */
void trustinstallation(const char *tag, const char *instdir, int remote);

/* After a step replaced the named entry slot (cqev-remote's unpacking of
 * lib64/ and bin/): checks it and every entry below it again, as
 * trustinstallation did (in the same mode), in place of their old descriptors, which it
 * closes. */
void trustentryagain(const char *tag, int slot);

/* A new descriptor (flags as for open, O_CLOEXEC added) of the very object
 * trustinstallation checked in slot, for reading it (an O_PATH descriptor
 * reads nothing): reopened through /proc/self/fd, with no name looked up;
 * where there is no /proc, through its checked path, never following a
 * link, and only when it is still the object checked. -1 with errno set
 * otherwise (ENOENT for an empty slot, ESTALE for another object). */
int trustreopen(int slot, int flags);

#ifdef __cplusplus
}
#endif

#endif
