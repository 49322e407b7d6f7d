/* The start-up cost of the signature check's libraries, one probe program
 * per candidate: built with -DPROBE_SODIUM (libsodium), -DPROBE_HOGWEED
 * (Nettle's hogweed, which brings libgmp), or neither (Nettle alone, which
 * the wrapper links anyway). Each verifies one Ed25519 signature of a
 * qev.sig-sized message, as a start does, and exits. */

#include <nettle/sha3.h>
#if defined(PROBE_SODIUM)
#include <sodium.h>
#elif defined(PROBE_HOGWEED)
#include <nettle/eddsa.h>
#endif

/* A signature made beforehand (key seed 0x42 * 32, over msg below with its
 * terminator): a start only verifies. */
static const unsigned char pk[32] = {
    0x21, 0x52, 0xf8, 0xd1, 0x9b, 0x79, 0x1d, 0x24, 0x45, 0x32, 0x42, 0xe1, 0x5f, 0x2e, 0xab, 0x6c,
    0xb7, 0xcf, 0xfa, 0x7b, 0x6a, 0x5e, 0xd3, 0x00, 0x97, 0x96, 0x0e, 0x06, 0x98, 0x81, 0xdb, 0x12};
static const unsigned char sig[64] = {
    0x50, 0xc2, 0x2d, 0xa4, 0x42, 0x29, 0x56, 0x1b, 0x88, 0x6a, 0x27, 0x2a, 0xef, 0x1f, 0x02, 0xa5,
    0x89, 0xb1, 0xe2, 0x95, 0x48, 0x63, 0x26, 0xcb, 0x9f, 0x57, 0xd3, 0x1d, 0x45, 0xe1, 0x02, 0x55,
    0x83, 0x13, 0x6f, 0x79, 0xe2, 0x10, 0xc4, 0x3f, 0x33, 0xf8, 0x64, 0x7e, 0xab, 0x54, 0x13, 0x4f,
    0xe6, 0x64, 0x02, 0x8c, 0x9a, 0x27, 0x3a, 0x2b, 0x61, 0x16, 0x07, 0xc9, 0x17, 0xc0, 0xce, 0x0a};

int main(void)
{
    static const unsigned char msg[65] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    struct sha3_256_ctx md; /* what every probe does: Nettle is loaded */
    unsigned char d[32];
    sha3_256_init(&md);
    sha3_256_update(&md, sizeof msg, msg);
    sha3_256_digest(&md, sizeof d, d);
#if defined(PROBE_SODIUM)
    if (sodium_init() < 0)
        return 1;
    return crypto_sign_verify_detached(sig, msg, sizeof msg, pk) == 0 ? 0 : 1;
#elif defined(PROBE_HOGWEED)
    return ed25519_sha512_verify(pk, sizeof msg, msg, sig) ? 0 : 1;
#else
    (void)pk;
    (void)sig;
    return d[0] == 0 && d[1] == 0 && d[2] == 0 ? 2 : 0;
#endif
}
