/* The OpenSSL reference of the benchmarks: what `openssl dgst -sha3-256
 * -hmac KEY FILE...` does (HMAC-SHA3-256 of each file, one line each), with
 * the key read from a file instead of the command line, where ps shows it
 * to every user. The openssl program of OpenSSL 3.0 takes an HMAC key only
 * as an argument.
 *
 *   qev_bench_openssl_hmac KEYFILE FILE...   (KEYFILE - is standard input)
 *
 * A key file must be its owner's alone (mode 0600 or stricter). */
#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char *prog = "qev_bench_openssl_hmac";

bool readKey(const char *path, std::string *key)
{
    int fd = strcmp(path, "-") == 0 ? STDIN_FILENO : open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "%s: %s: %s\n", prog, path, strerror(errno));
        return false;
    }
    struct stat st;
    if (fd != STDIN_FILENO && (fstat(fd, &st) != 0 || (st.st_mode & 077) != 0)) {
        fprintf(stderr, "%s: %s: the key file must be mode 0600 or stricter\n", prog, path);
        (void)close(fd); /* read-only */
        return false;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        key->append(buf, static_cast<size_t>(n));
    bool ok = n == 0 && !key->empty();
    if (!ok)
        fprintf(stderr, "%s: %s: %s\n", prog, path, n < 0 ? strerror(errno) : "no key in it");
    if (fd != STDIN_FILENO)
        (void)close(fd); /* read-only */
    return ok;
}

/* One file's HMAC from the keyed template, printed as openssl dgst does. */
bool hmacFile(const EVP_MAC_CTX *keyed, const char *path)
{
    FILE *f = fopen(path, "rbe");
    if (f == nullptr) {
        fprintf(stderr, "%s: %s: %s\n", prog, path, strerror(errno));
        return false;
    }
    EVP_MAC_CTX *ctx = EVP_MAC_CTX_dup(keyed);
    bool ok = ctx != nullptr;
    unsigned char buf[65536];
    size_t n;
    while (ok && (n = fread(buf, 1, sizeof buf, f)) > 0)
        ok = EVP_MAC_update(ctx, buf, n) == 1;
    ok = ok && ferror(f) == 0;
    unsigned char out[EVP_MAX_MD_SIZE];
    size_t outlen = 0;
    ok = ok && EVP_MAC_final(ctx, out, &outlen, sizeof out) == 1;
    EVP_MAC_CTX_free(ctx);
    (void)fclose(f); /* read-only */
    if (!ok) {
        fprintf(stderr, "%s: %s: cannot compute its HMAC\n", prog, path);
        return false;
    }
    printf("HMAC-SHA3-256(%s)= ", path);
    for (size_t i = 0; i < outlen; ++i)
        printf("%02x", out[i]);
    putchar('\n');
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s KEYFILE FILE...\n", prog);
        return 2;
    }
    std::string key;
    if (!readKey(argv[1], &key))
        return 1;
    EVP_MAC *mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX *keyed = mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr;
    char digest[] = "SHA3-256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    if (keyed == nullptr ||
        EVP_MAC_init(keyed, reinterpret_cast<const unsigned char *>(key.data()), key.size(), params) != 1) {
        fprintf(stderr, "%s: OpenSSL has no HMAC-SHA3-256\n", prog);
        return 1;
    }
    int status = 0;
    for (int i = 2; i < argc; ++i)
        if (!hmacFile(keyed, argv[i]))
            status = 1;
    EVP_MAC_CTX_free(keyed);
    EVP_MAC_free(mac);
    return fflush(stdout) == 0 ? status : 1;
}
