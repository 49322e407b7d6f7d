/* The start-up cost of the signature check's libraries, one probe program
 * per candidate: built with -DPROBE_SODIUM (libsodium), -DPROBE_HOGWEED
 * (Nettle's hogweed, which brings libgmp), or neither (Nettle alone, which
 * the wrapper links anyway). Each verifies one Ed25519 signature of a
 * qev.sig-sized message, as a start does, and exits. */
#include <stdio.h>
#include <string.h>

#include <nettle/sha3.h>
#if defined(PROBE_SODIUM)
#include <sodium.h>
#elif defined(PROBE_HOGWEED)
#include <nettle/eddsa.h>
#endif

int main(void)
{
    static const unsigned char msg[65] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    struct sha3_256_ctx md; /* what every probe does: Nettle is loaded */
    unsigned char d[32];
    sha3_256_init(&md);
    sha3_256_update(&md, sizeof msg, msg);
    sha3_256_digest(&md, sizeof d, d);
    unsigned char seed[32], pk[32], sig[64];
    memset(seed, 0x42, sizeof seed);
#if defined(PROBE_SODIUM)
    unsigned char sk[64];
    if (sodium_init() < 0 || crypto_sign_seed_keypair(pk, sk, seed) != 0 ||
        crypto_sign_detached(sig, NULL, msg, sizeof msg, sk) != 0)
        return 1;
    return crypto_sign_verify_detached(sig, msg, sizeof msg, pk) == 0 ? 0 : 1;
#elif defined(PROBE_HOGWEED)
    ed25519_sha512_public_key(pk, seed);
    ed25519_sha512_sign(pk, seed, sizeof msg, msg, sig);
    return ed25519_sha512_verify(pk, sizeof msg, msg, sig) ? 0 : 1;
#else
    (void)pk;
    (void)sig;
    return d[0] == 0 && d[1] == 0 && d[2] == 0 ? 2 : 0;
#endif
}
