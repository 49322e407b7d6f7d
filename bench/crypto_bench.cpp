/* What the benchmark script needs from the build's own crypto:
 *   qev_bench_crypto key    the HMAC key text (the de-obfuscated installation
 *                           key), for the openssl references
 *   qev_bench_crypto sha3   libtomcrypt's SHA3-256 throughput over 16 KiB
 *                           blocks, in the units of openssl speed (bytes/s) */
#include <tomcrypt.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "build_settings.h"
#include "common/filesig.h"

int main(int argc, char **argv)
{
    if (argc == 2 && !strcmp(argv[1], "key")) {
        std::string key(strlen(QEV_INSTALL_KEY), '\0');
        deobfuscatekey(QEV_INSTALL_KEY, key.data());
        printf("%s\n", key.c_str());
        return 0;
    }
    if (argc == 2 && !strcmp(argv[1], "sha3")) {
        std::vector<unsigned char> block(16384, 0x5a);
        unsigned char out[32];
        std::vector<double> rates;
        for (int round = 0; round < 5; ++round) {
            long n = 0;
            double t0 = qevbench::nowMs(), t = t0;
            while (t - t0 < 200) {
                hash_state st;
                sha3_256_init(&st);
                sha3_process(&st, block.data(), block.size());
                sha3_done(&st, out);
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
    fputs("usage: qev_bench_crypto key|sha3\n", stderr);
    return 2;
}
