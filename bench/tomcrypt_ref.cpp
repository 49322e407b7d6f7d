/*
 * One-shot digests through libtomcrypt: the plain hash calls SHA3-256 directly, while the HMAC
 * looks it up in the library's table of registered hashes.
 */
#include "bench/tomcrypt_ref.h"

#include <tomcrypt.h>

void tomcryptSha3(const unsigned char *data, size_t n, unsigned char *out)
{
    hash_state st;
    sha3_256_init(&st);
    sha3_process(&st, data, n);
    sha3_done(&st, out);
}

bool tomcryptHmac(const char *key, size_t klen, const unsigned char *data, size_t n, unsigned char *out)
{
    static int hash = -1;
    // Registers on the first call only; a failure leaves hash at -1, so the next call tries again.
    if (hash == -1 && (register_hash(&sha3_256_desc) == -1 || (hash = find_hash("sha3-256")) == -1))
        return false;
    hmac_state st;
    unsigned long outlen = 32;
    return hmac_init(&st, hash, reinterpret_cast<const unsigned char *>(key), klen) == CRYPT_OK &&
           hmac_process(&st, data, n) == CRYPT_OK && hmac_done(&st, out, &outlen) == CRYPT_OK;
}
