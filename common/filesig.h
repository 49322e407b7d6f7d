/* HMAC-SHA3-256 file signatures and their verification. */
#ifndef QEV_FILESIG_H
#define QEV_FILESIG_H

#include <stddef.h>

#include "common/sigtable.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The read buffer of a signature: a file is read in chunks of this size. */
#define QEV_SIG_CHUNK 512

/* De-obfuscates the installation key text obf into keytext, which must hold
 * strlen(obf) + 1 bytes; an odd last digit is dropped. Shared by the
 * verification and the packager's signing tool. */
void deobfuscatekey(const char *obf, char *keytext);

/* What signfdresult and verifyfdresult give back; *detail carries the system's
 * error number (open, read) or QEV_SIGN_EMPTY_KEY. The HMAC itself cannot
 * fail. */
enum {
    QEV_SIGN_OK = 1,
    QEV_SIGN_SETUP_FAILED = -1,    /* the key is refused: an empty one */
    QEV_SIGN_OPEN_FAILED = -2,     /* the file could not be opened */
    QEV_SIGN_NO_MEMORY = -3,       /* no read buffer or no output */
    QEV_SIGN_READ_FAILED = -7,     /* a read error: never a signature of part of a file */
    QEV_SIGN_NOT_LISTED = -9       /* verification only: signed, but not in the table */
};

/* The detail of QEV_SIGN_SETUP_FAILED. */
#define QEV_SIGN_EMPTY_KEY 16

/* The words of a set-up failure's detail. */
const char *signerrortext(int detail);

/* The HMAC under keytext of length bytes in memory, into out (32 bytes):
 * signfdresult's signature of a file holding them. */
int signbytesresult(const unsigned char *bytes, size_t length, const char *keytext, unsigned char *out, int *detail);

/* The HMAC under keytext of buf's first have bytes and then of the rest of
 * the file open on fd, read on through buf (size bytes at a time), into out
 * (32 bytes). Neither closes fd nor ends the process nor prints: QEV_SIGN_OK
 * or the failure, with *detail. Safe in several threads at once. */
int signfdresult(int fd, unsigned char *buf, size_t size, size_t have, const char *keytext, unsigned char *out,
                 int *detail);

/* Reports a failure of signfdresult (or QEV_SIGN_OPEN_FAILED, QEV_SIGN_NO_MEMORY)
 * for path with the messages and status lines of getfilesignix. Returns -1
 * after QEV_SIGN_SETUP_FAILED; every other failure ends the process. */
int reportsignfailure(const char *tag, const char *path, int result, int detail);

/* Signs the whole file at path under keytext into out (32 bytes). 1 on
 * success, -1 when the HMAC cannot be set up; other failures end the
 * process. */
int getfilesignix(const char *tag, const char *path, const char *keytext, unsigned char *out);

/* 1 when the file's signature under the de-obfuscated key is listed in
 * qevsigtable; otherwise the process ends. */
int verifysignix(const char *tag, const char *path, const char *obfkey);

/* verifysignix for a file the caller has opened and begun to read: the
 * first have bytes of buf, then the rest of the file open on fd, read on
 * through buf (size bytes at a time), with verifysignix's messages. fd is
 * closed on every path. */
int requirefdlisted(const char *tag, int fd, const char *path, unsigned char *buf, size_t size, size_t have,
                    const char *obfkey);

/* signfdresult and the look-up of the signature (left in sig, 32 bytes) in
 * index, or in qevsigtable when index is null or empty: QEV_SIGN_OK,
 * QEV_SIGN_NOT_LISTED or signfdresult's failure. Prints nothing, closes
 * nothing, only reads the table: for the sweep's workers. */
int verifyfdresult(int fd, unsigned char *buf, size_t size, size_t have, const char *keytext,
                   const SigIndex *index, unsigned char *sig, int *detail);

/* Reports a failed verification of path (verifyfdresult's result, detail and
 * sig) with verifysignix's messages and status lines, and ends the process. */
[[noreturn]] void verifyfaileddie(const char *tag, const char *path, int result, int detail,
                                  const unsigned char *sig);

#ifdef __cplusplus
}
#endif

#endif
