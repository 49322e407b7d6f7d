/* The packager's Ed25519 key pair: made, read and used here only, on the
 * packager's machine. Nothing a host runs links this. */
#ifndef QEV_PACKAGER_KEY_H
#define QEV_PACKAGER_KEY_H

#include <stddef.h>

#include "common/sig_origin.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QEV_PRIVATE_KEY_HEADER "qev-ed25519-private-key\n"
#define QEV_SEED_LEN 32
#define QEV_SEED_HEX 64

/* Makes a key pair: prefix.key (the private key, mode 0600) and prefix.pub
 * (64 hexadecimal digits and a line feed, the value QEV_TRUSTED_KEYS takes).
 * Neither may exist. 1 on success; otherwise 0 and why in why (size bytes). */
int makekeypair(const char *prefix, char *why, size_t size);

/* Reads a private key file (path "-": standard input) into seed. A file
 * that others than its owner may read is refused. 1 on success; otherwise
 * 0 and why. */
int readprivatekey(const char *path, unsigned char *seed, char *why, size_t size);

/* The public key of seed as 64 hexadecimal digits and a terminator. */
void publickeytext(const unsigned char *seed, char *text);

/* The detached signature text (QEV_ORIGIN_TEXT_LEN bytes, no terminator)
 * of length bytes of data under seed. */
void signorigin(const unsigned char *seed, const unsigned char *data, size_t length, char *text);

#ifdef __cplusplus
}
#endif

#endif
