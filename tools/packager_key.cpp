#include "tools/packager_key.h"

#include <errno.h>
#include <fcntl.h>
#include <sodium.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/hex.h"

/* A new file with exactly text in it; an existing one is never replaced. */
static int writenew(const std::string &path, const char *text, size_t n, mode_t mode, char *why, size_t size)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        (void)snprintf(why, size, "cannot create %s: %s", path.c_str(), strerror(errno));
        return 0;
    }
    /* Whatever the umask says: a private key is its owner's alone. */
    int ok = fchmod(fd, mode) == 0 && write(fd, text, n) == static_cast<ssize_t>(n) && fsync(fd) == 0;
    int err = errno;
    if (close(fd) != 0 && ok) {
        ok = 0;
        err = errno;
    }
    if (!ok) {
        (void)unlink(path.c_str()); /* a partial key is no key */
        (void)snprintf(why, size, "cannot write %s: %s", path.c_str(), strerror(err));
    }
    return ok;
}

void publickeytext(const unsigned char *seed, char *text)
{
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    (void)crypto_sign_seed_keypair(pk, sk, seed); /* cannot fail */
    sodium_memzero(sk, sizeof sk);
    hexencode(pk, sizeof pk, text);
    text[QEV_PUBLIC_KEY_HEX] = '\0';
}

int makekeypair(const char *prefix, char *why, size_t size)
{
    if (sodium_init() < 0) {
        (void)snprintf(why, size, "libsodium cannot be initialised");
        return 0;
    }
    unsigned char seed[QEV_SEED_LEN];
    randombytes_buf(seed, sizeof seed);
    char text[sizeof QEV_PRIVATE_KEY_HEADER + QEV_SEED_HEX + 1];
    memcpy(text, QEV_PRIVATE_KEY_HEADER, sizeof QEV_PRIVATE_KEY_HEADER - 1);
    hexencode(seed, sizeof seed, text + sizeof QEV_PRIVATE_KEY_HEADER - 1);
    text[sizeof text - 2] = '\n';
    char pub[QEV_PUBLIC_KEY_HEX + 2];
    publickeytext(seed, pub);
    sodium_memzero(seed, sizeof seed);
    pub[QEV_PUBLIC_KEY_HEX] = '\n';
    std::string base = prefix;
    int ok = writenew(base + ".key", text, sizeof text - 1, 0600, why, size);
    sodium_memzero(text, sizeof text);
    if (ok && !writenew(base + ".pub", pub, sizeof pub - 1, 0644, why, size)) {
        (void)unlink((base + ".key").c_str()); /* half a pair is of no use */
        ok = 0;
    }
    return ok;
}

int readprivatekey(const char *path, unsigned char *seed, char *why, size_t size)
{
    int fromstdin = strcmp(path, "-") == 0;
    int fd = fromstdin ? STDIN_FILENO : open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        (void)snprintf(why, size, "cannot read the private key %s: %s", path, strerror(errno));
        return 0;
    }
    struct stat st;
    if (!fromstdin && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
        (void)close(fd); /* read-only */
        (void)snprintf(why, size, "the private key %s may be read by others than its owner (mode %04o; make it 0600)",
                       path, static_cast<unsigned>(st.st_mode & 07777));
        return 0;
    }
    const size_t want = sizeof QEV_PRIVATE_KEY_HEADER - 1 + QEV_SEED_HEX + 1;
    char text[want + 1];
    size_t have = 0;
    int err = 0;
    while (have < sizeof text) {
        ssize_t got = read(fd, text + have, sizeof text - have);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            err = got < 0 ? errno : 0;
            break;
        }
        have += static_cast<size_t>(got);
    }
    if (!fromstdin)
        (void)close(fd); /* read-only */
    int ok = err == 0 && have == want &&
             memcmp(text, QEV_PRIVATE_KEY_HEADER, sizeof QEV_PRIVATE_KEY_HEADER - 1) == 0 && text[want - 1] == '\n' &&
             origindecodehex(text + sizeof QEV_PRIVATE_KEY_HEADER - 1, QEV_SEED_LEN, seed);
    sodium_memzero(text, sizeof text);
    if (err != 0)
        (void)snprintf(why, size, "cannot read the private key %s: %s", path, strerror(err));
    else if (!ok)
        (void)snprintf(why, size, "%s is not a private key made by qev-sign --make-key", path);
    return ok;
}

void signorigin(const unsigned char *seed, const unsigned char *data, size_t length, char *text)
{
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    unsigned char sig[crypto_sign_BYTES];
    /* A failure is ignored: signing needs no randomness, and the portable
     * implementations stay chosen. */
    (void)!sodium_init();
    (void)crypto_sign_seed_keypair(pk, sk, seed); /* cannot fail */
    (void)crypto_sign_detached(sig, nullptr, data, length, sk); /* cannot fail */
    sodium_memzero(sk, sizeof sk);
    hexencode(sig, sizeof sig, text);
    text[QEV_ORIGIN_TEXT_LEN - 1] = '\n';
}
