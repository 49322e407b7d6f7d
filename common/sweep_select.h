/* Which files the plain-Perl sweep verifies; the packager's signing tool
 * selects by the same rule. */
#ifndef QEV_SWEEP_SELECT_H
#define QEV_SWEEP_SELECT_H

#ifdef __cplusplus
extern "C" {
#endif

/* The first line of a Perl module stored encrypted. */
#define QEV_ENCRYPTED_HEADER "use Filter::Crypto::Decrypt;"
#define QEV_ENCRYPTED_HEADER_LEN 28

enum {
    QEV_SWEEP_SKIP = 0,         /* not examined */
    QEV_SWEEP_VERIFY = 1,       /* its signature must be listed */
    QEV_SWEEP_OPEN_FAILED = -1, /* a Perl file that cannot be opened */
    QEV_SWEEP_READ_FAILED = -2  /* a Perl file whose start cannot be read */
};

/* 1 when ".pm" or ".pl" occurs in the last four characters of path. */
int isperlfile(const char *path);

/* Decides for one plain file (the caller has checked that it is one). */
int sweepselect(const char *path);

#ifdef __cplusplus
}
#endif

#endif
