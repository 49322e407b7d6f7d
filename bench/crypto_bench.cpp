/* What the benchmark script needs from the build's own crypto:
 *   qev_bench_crypto key FILE  writes the HMAC key text (the de-obfuscated
 *                           installation key) into the new FILE, mode 0600,
 *                           for the OpenSSL references; never on a command
 *                           line, where ps shows it
 *   qev_bench_crypto sha3 nettle|tomcrypt
 *                           SHA3-256 throughput over 16 KiB blocks, in the
 *                           units of openssl speed (bytes/s): Nettle's, which
 *                           the programs use, or libtomcrypt's, which they
 *                           used before
 *   qev_bench_crypto verify sodium|hogweed
 *                           microseconds of one Ed25519 verification of a
 *                           65-byte qev.sig (libsodium, or Nettle's hogweed) */
#include <fcntl.h>
#include <nettle/eddsa.h>
#include <nettle/sha3.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/tomcrypt_ref.h"
#include "build_settings.h"
#include "common/filesig.h"

int main(int argc, char **argv)
{
    if (argc == 3 && !strcmp(argv[1], "key")) {
        std::string key(strlen(QEV_INSTALL_KEY), '\0');
        deobfuscatekey(QEV_INSTALL_KEY, key.data());
        key.resize(strlen(key.c_str()));
        int fd = open(argv[2], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            perror(argv[2]);
            return 1;
        }
        bool ok = write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
        if (close(fd) != 0 || !ok) {
            perror(argv[2]);
            return 1;
        }
        return 0;
    }
    if (argc == 3 && !strcmp(argv[1], "sha3")) {
        bool nettle = !strcmp(argv[2], "nettle");
        std::vector<unsigned char> block(16384, 0x5a);
        unsigned char out[32];
        std::vector<double> rates;
        for (int round = 0; round < 5; ++round) {
            long n = 0;
            double t0 = qevbench::nowMs(), t = t0;
            while (t - t0 < 200) {
                if (nettle) {
                    struct sha3_256_ctx st;
                    sha3_256_init(&st);
                    sha3_256_update(&st, block.size(), block.data());
                    sha3_256_digest(&st, sizeof out, out);
                } else {
                    tomcryptSha3(block.data(), block.size(), out);
                }
                ++n;
                if (n % 16 == 0)
                    t = qevbench::nowMs();
            }
            rates.push_back(static_cast<double>(n) * static_cast<double>(block.size()) / ((t - t0) / 1e3));
        }
        printf("%.0f\n", qevbench::median(rates));
        fprintf(stderr, "%s", out[0] == 0 && out[1] == 0 ? " " : ""); /* keeps the digest alive */
        return 0;
    }
    if (argc == 3 && !strcmp(argv[1], "verify")) {
        bool sodium = !strcmp(argv[2], "sodium");
        unsigned char msg[65], seed[32], pk[32], sk[64], sig[64];
        memset(msg, 'a', sizeof msg);
        memset(seed, 0x42, sizeof seed);
        if (sodium_init() < 0 || crypto_sign_seed_keypair(pk, sk, seed) != 0 ||
            crypto_sign_detached(sig, nullptr, msg, sizeof msg, sk) != 0)
            return 1;
        std::vector<double> us;
        int ok = 1;
        for (int round = 0; round < 5; ++round) {
            const int n = 2000;
            double t0 = qevbench::nowMs();
            for (int i = 0; i < n; ++i)
                ok &= sodium ? crypto_sign_verify_detached(sig, msg, sizeof msg, pk) == 0
                             : ed25519_sha512_verify(pk, sizeof msg, msg, sig) == 1;
            us.push_back((qevbench::nowMs() - t0) * 1e3 / n);
        }
        printf("%.1f\n", qevbench::median(us));
        return ok ? 0 : 1;
    }
    fputs("usage: qev_bench_crypto key FILE | sha3 nettle|tomcrypt | verify sodium|hogweed\n", stderr);
    return 2;
}
