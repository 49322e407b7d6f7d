/* Which files the plain-Perl sweep verifies (the start-up sweep and the
 * packager's signing tool take every file). */
#ifndef QEV_SWEEP_SELECT_H
#define QEV_SWEEP_SELECT_H

#include <stddef.h>
#include <sys/stat.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The first line of a Perl module stored encrypted. */
#define QEV_ENCRYPTED_HEADER "use Filter::Crypto::Decrypt;"
#define QEV_ENCRYPTED_HEADER_LEN (sizeof QEV_ENCRYPTED_HEADER - 1)

/* The read buffer of a sweep or a signing run: most selected files fit in
 * one read. */
#define QEV_SWEEP_BUFFER 65536

enum {
    QEV_SWEEP_SKIP = 0,         /* not examined */
    QEV_SWEEP_VERIFY = 1,       /* its signature must be listed */
    QEV_SWEEP_OPEN_FAILED = -1, /* a Perl file that cannot be opened, or a
                                   selected entry that is no regular file */
    QEV_SWEEP_READ_FAILED = -2, /* a Perl file whose start cannot be read */
    QEV_SWEEP_SIGN_OPEN_FAILED = -3 /* another selected file that cannot be
                                       opened: its signature's failure */
};

/* 1 when ".pm" or ".pl" occurs in the last four characters of path. */
int isperlfile(const char *path);

/* 1 when the sweep examines a file at path by its name: a Perl file, or
 * ".so" anywhere in the path. The one place of the rule. */
int sweepnamed(const char *path);

/* Examines one entry of the sweep's walk, opening it at most once, so that
 * the signature is read from the same descriptor and buffer. sb: the walk's
 * status of the entry (null when not known). islink: the walk reported a
 * symbolic link; it is examined through the file it points to (one that
 * points to a directory is not examined). Otherwise the file is opened
 * without following a link. A selected entry that is not a regular file is
 * QEV_SWEEP_OPEN_FAILED with errno EINVAL, and is never opened when sb or the
 * link's target says so. On QEV_SWEEP_VERIFY, *fd is the file, opened without
 * blocking, and buf (size bytes, at least QEV_ENCRYPTED_HEADER_LEN) holds the
 * first *have bytes read from it, as much as one read gave: sign on from
 * there (verifyfdresult). On any other result nothing is left open; errno tells
 * why an open or read failed. */
int sweepopen(const char *path, const struct stat *sb, int islink, unsigned char *buf, size_t size,
              size_t *have, int *fd);

#ifdef __cplusplus
}
#endif

#endif
