/* What the benchmark script needs from the build's own crypto:
 *   qev_bench_crypto key FILE  writes the HMAC key text (the de-obfuscated
 *                           installation key) into the new FILE, mode 0600,
 *                           for the OpenSSL references; never on a command
 *                           line, where ps shows it
 *   qev_bench_crypto sha3   libtomcrypt's SHA3-256 throughput over 16 KiB
 *                           blocks, in the units of openssl speed (bytes/s) */
#include <fcntl.h>
#include <tomcrypt.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_util.h"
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
    fputs("usage: qev_bench_crypto key FILE | sha3\n", stderr);
    return 2;
}
