/* The packager's Ed25519 signature over qev.sig's exact bytes, in the file
 * qev.sig.ed25519 beside it: the proof of origin that the obfuscated HMAC
 * key, which every package carries, cannot give. */
#ifndef QEV_SIG_ORIGIN_H
#define QEV_SIG_ORIGIN_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QEV_ORIGIN_SUFFIX ".ed25519"      /* appended to qev.sig's path */
#define QEV_PUBLIC_KEY_LEN 32
#define QEV_PUBLIC_KEY_HEX 64             /* a public key as QEV_TRUSTED_KEYS writes it */
#define QEV_ORIGIN_SIG_LEN 64
#define QEV_ORIGIN_TEXT_LEN 129           /* 128 lowercase hexadecimal digits and a line feed */
/* A signature file holds one to this many signatures, one a line: while
 * qev-package replaces qev.sig, the file signs the old and the new one. */
#define QEV_ORIGIN_MAX_SIGS 4

enum {
    QEV_ORIGIN_OK = 1,
    QEV_ORIGIN_MALFORMED = -1,  /* not 1 to 4 lines of 128 lowercase hexadecimal digits */
    QEV_ORIGIN_UNTRUSTED = -2   /* made by no trusted key, or over other bytes */
};

/* Decodes 2n lowercase hexadecimal digits into n bytes; 0 when a character
 * is anything else. */
int origindecodehex(const char *text, size_t n, unsigned char *out);

/* Checks a signature file's text (textlen bytes: one to
 * QEV_ORIGIN_MAX_SIGS lines) over length bytes of data against count public
 * keys, given as 64 hexadecimal digits each one after another in keys.
 * QEV_ORIGIN_OK when one of the keys made one of the signatures. Prints
 * nothing. */
int originmatches(const unsigned char *data, size_t length, const char *text, size_t textlen, const char *keys,
                  size_t count);

/* Requires the detached signature beside sigpath (sigpath ".ed25519"), the
 * one trustinstallation checked (its slot QEV_ENTRY_SIG_SIGNATURE), read
 * through a new descriptor of that very object rather than by name, to be a
 * trusted key's over the length bytes of qev.sig at data; sigpath names it
 * in the messages. A build that trusts no key checks nothing. On a missing,
 * unreadable, malformed or wrong signature: one line naming the file, the
 * status line "Error: TAG - qev.sig signature refused.\n", the refusal's
 * audit record, exit 1. */
void requireoriginchecked(const char *tag, const char *sigpath, const unsigned char *data, size_t length);

#ifdef __cplusplus
}
#endif

#endif
