/* The signature file's parsing and check over arbitrary texts: malformed
 * exactly when the line rule says so, and accepted exactly when a line is
 * the one signature the trusted key made over the data. */
#include <sodium.h>
#include <string.h>

#include <string>

#include "common/sig_origin.h"
#include "fuzz_support.h"

namespace {

// Signs a fixed text once with a key made from a fixed seed, then runs each input as a signature
// file against that key. The expected result comes from wellFormed and a line-by-line search for
// the genuine signature, and originmatches must agree. An empty genuine means setUp has not run
// yet, so key and signature last for the whole process.
const char kData[] = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n";
std::string publicHex, genuine;

void setUp()
{
    static const char hex[] = "0123456789abcdef";
    unsigned char seed[32], pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES], sig[crypto_sign_BYTES];
    memset(seed, 0x42, sizeof seed); /* the key of the seed corpus */
    if (sodium_init() < 0 || crypto_sign_seed_keypair(pk, sk, seed) != 0 ||
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char *>(kData), sizeof kData - 1, sk) != 0)
        qevfuzzFail("libsodium");
    for (unsigned char b : pk)
        publicHex += {hex[b >> 4], hex[b & 15]};
    for (unsigned char b : sig)
        genuine += {hex[b >> 4], hex[b & 15]};
    // The newline makes this a whole line, so it can be compared with QEV_ORIGIN_TEXT_LEN bytes of
    // the input.
    genuine += '\n';
}

bool wellFormed(const std::string &text)
{
    // Empty text needs its own test, since 0 leaves no remainder.
    if (text.empty() || text.size() % QEV_ORIGIN_TEXT_LEN != 0 ||
        text.size() / QEV_ORIGIN_TEXT_LEN > QEV_ORIGIN_MAX_SIGS)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool end = i % QEV_ORIGIN_TEXT_LEN == QEV_ORIGIN_TEXT_LEN - 1;
        if (end ? c != '\n' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

} // namespace

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (genuine.empty())
        setUp();
    std::string text(reinterpret_cast<const char *>(data), size);
    int result = originmatches(reinterpret_cast<const unsigned char *>(kData), sizeof kData - 1, text.data(),
                               text.size(), publicHex.data(), 1);
    bool formed = wellFormed(text);
    bool listed = false;
    // Only well-formed text is searched: one bad byte makes the whole file malformed, even beside
    // the genuine line.
    for (size_t at = 0; formed && at < text.size(); at += QEV_ORIGIN_TEXT_LEN)
        listed |= text.compare(at, QEV_ORIGIN_TEXT_LEN, genuine) == 0;
    int expected = !formed ? QEV_ORIGIN_MALFORMED : listed ? QEV_ORIGIN_OK : QEV_ORIGIN_UNTRUSTED;
    if (result != expected)
        qevfuzzFail("the signature file's check differs from its rule");
    return 0;
}
