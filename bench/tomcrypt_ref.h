/* libtomcrypt, which the programs used before Nettle, as a reference for
 * the benchmarks alone; its own unit, since its headers and Nettle's name
 * the same functions. */
#ifndef QEV_BENCH_TOMCRYPT_REF_H
#define QEV_BENCH_TOMCRYPT_REF_H

#include <stddef.h>

/* SHA3-256 of n bytes into out (32 bytes). */
void tomcryptSha3(const unsigned char *data, size_t n, unsigned char *out);

/* HMAC-SHA3-256 under key (klen bytes) of n bytes into out; false when the
 * library refuses. */
bool tomcryptHmac(const char *key, size_t klen, const unsigned char *data, size_t n, unsigned char *out);

#endif
