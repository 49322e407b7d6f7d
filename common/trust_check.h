/* Root runs what the installation holds: it must be root's alone. */
#ifndef QEV_TRUST_CHECK_H
#define QEV_TRUST_CHECK_H

#ifdef __cplusplus
extern "C" {
#endif

/* What an object must be, besides root's and not writable by group or others. */
enum {
    QEV_TRUST_ANY = 0,       /* any type */
    QEV_TRUST_REGULAR = 1,   /* a regular file */
    QEV_TRUST_DIRECTORY = 2  /* a directory */
};

/* Checks the object open on fd (named path in the message; an O_PATH
 * descriptor will do): not a symbolic link, of the given kind, owned by root,
 * not writable by its group or by others. On a failure prints
 * "QEV Error: TAG - PATH REASON. Exiting." (reasons: "is a symbolic link",
 * "is not a regular file", "is not a directory", "is not owned by root",
 * "is writable by its group", "is writable by others",
 * "cannot be examined: ERROR"),
 * writes the status line "Error: TAG - installation not trusted.\n" while
 * status updates are on, and exits 1. Does nothing when the real user id is
 * not 0: an unprivileged run gains nothing from the installation. Check the
 * descriptor that is then used (opened without following a link where a link
 * is not wanted), so that nothing can be swapped in between. */
void trustopened(const char *tag, int fd, const char *path, int kind);

/* Checks the installation directory instdir (absolute, as resolved; a
 * trailing "/" is allowed) as trustopened does, with each name opened without
 * following a symbolic link and without opening a device: every directory
 * from "/" down to it (an ancestor with the sticky bit may be writable by
 * others, like /tmp), the directory itself, lib64/ and bin/, and the regular
 * files qev.sig, lib64/cqev64 and lib64/libqev.so. One of these five that is
 * a symbolic link is checked as the path it resolves to, from "/" on, so a
 * root-owned directory of links into an installation passes where the
 * installation does. A name that does not exist
 * is passed over: only root could create it in the checked directories, and
 * the step that needs it reports it. Does nothing when the real user id is
 * not 0. */
void trustinstallation(const char *tag, const char *instdir);

#ifdef __cplusplus
}
#endif

#endif
