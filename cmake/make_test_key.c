/* Configure-time maker of the build directory's test key pairs, in the
 * files qev-sign --make-key writes: PREFIX.key (0600) and PREFIX.pub. */
#include <fcntl.h>
#include <sodium.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void hex(const unsigned char *b, size_t n, char *out)
{
    static const char d[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = d[b[i] >> 4];
        out[2 * i + 1] = d[b[i] & 15];
    }
    out[2 * n] = '\0';
}

static int writefile(const char *path, const char *text, mode_t mode)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0 || fchmod(fd, mode) != 0)
        return 0;
    size_t n = strlen(text);
    int ok = write(fd, text, n) == (ssize_t)n;
    return close(fd) == 0 && ok;
}

int main(int argc, char **argv)
{
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    char path[4096], text[256], pkhex[65], seedhex[65];
    if (argc != 2 || sodium_init() < 0 || crypto_sign_keypair(pk, sk) != 0)
        return 1;
    hex(sk, 32, seedhex); /* libsodium's secret key is the seed, then the public key */
    hex(pk, 32, pkhex);
    snprintf(text, sizeof text, "qev-ed25519-private-key\n%s\n", seedhex);
    snprintf(path, sizeof path, "%s.key", argv[1]);
    if (!writefile(path, text, 0600))
        return 1;
    snprintf(text, sizeof text, "%s\n", pkhex);
    snprintf(path, sizeof path, "%s.pub", argv[1]);
    return writefile(path, text, 0644) ? 0 : 1;
}
