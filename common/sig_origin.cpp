#include "common/sig_origin.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sodium.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "build_settings.h"
#include "common/fatal.h"
#include "common/hex.h"
#include "common/trust_check.h"

int origindecodehex(const char *text, size_t n, unsigned char *out)
{
    for (size_t i = 0; i < n; ++i) {
        int high = hexdigitvalue(text[2 * i]);
        int low = hexdigitvalue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return 0;
        out[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return 1;
}

int originmatches(const unsigned char *data, size_t length, const char *text, size_t textlen, const char *keys,
                  size_t count)
{
    unsigned char sigs[QEV_ORIGIN_MAX_SIGS][QEV_ORIGIN_SIG_LEN];
    size_t n = textlen / QEV_ORIGIN_TEXT_LEN;
    if (n == 0 || n > QEV_ORIGIN_MAX_SIGS || textlen % QEV_ORIGIN_TEXT_LEN != 0)
        return QEV_ORIGIN_MALFORMED;
    for (size_t i = 0; i < n; ++i) {
        const char *line = text + i * QEV_ORIGIN_TEXT_LEN;
        if (line[QEV_ORIGIN_TEXT_LEN - 1] != '\n' || !origindecodehex(line, QEV_ORIGIN_SIG_LEN, sigs[i]))
            return QEV_ORIGIN_MALFORMED;
    }
    /* Picks the library's implementations; should it fail, nothing passes. */
    if (sodium_init() < 0)
        return QEV_ORIGIN_UNTRUSTED;
    for (size_t k = 0; k < count; ++k) {
        unsigned char key[QEV_PUBLIC_KEY_LEN];
        if (!origindecodehex(keys + QEV_PUBLIC_KEY_HEX * k, QEV_PUBLIC_KEY_LEN, key))
            continue; /* the build settings let no such key through */
        for (size_t i = 0; i < n; ++i)
            if (crypto_sign_verify_detached(sigs[i], data, length, key) == 0)
                return QEV_ORIGIN_OK;
    }
    return QEV_ORIGIN_UNTRUSTED;
}

/* why completes "the packager's signature PATH ...". */
[[noreturn]] static void refuseddie(const char *tag, const char *path, const char *why)
{
    qevreportdie(1, 0, tag, "Error: %s - qev.sig signature refused.\n",
                 "QEV Error: %s - the packager's signature %s %s. Please reinstall QEV. Exiting.\n", tag, path, why);
}

[[noreturn]] static void unreadabledie(const char *tag, const char *path, int err)
{
    char why[160];
    (void)snprintf(why, sizeof why, "cannot be read: %s", strerror(err));
    refuseddie(tag, path, why);
}

/* Reads the signature file open on fd (named path) and requires it to match. */
static void requireoriginfd(const char *tag, int fd, const char *path, const unsigned char *data, size_t length)
{
    /* One byte more than a signature file holds, to tell a longer one apart. */
    char text[QEV_ORIGIN_MAX_SIGS * QEV_ORIGIN_TEXT_LEN + 1];
    size_t have = 0;
    while (have < sizeof text) {
        ssize_t got = read(fd, text + have, sizeof text - have);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            int err = errno;
            (void)close(fd); /* read-only */
            unreadabledie(tag, path, err);
        }
        if (got == 0)
            break;
        have += static_cast<size_t>(got);
    }
    (void)close(fd); /* read-only */
    int result = originmatches(data, length, text, have, QEV_TRUSTED_KEYS, QEV_TRUSTED_KEY_COUNT);
    if (result == QEV_ORIGIN_MALFORMED)
        refuseddie(tag, path, "is malformed (not lines of 128 hexadecimal digits)");
    if (result != QEV_ORIGIN_OK)
        refuseddie(tag, path, "does not match qev.sig under any trusted key");
}

/* The signature file's name beside sigpath, or the refusal. */
static void originpath(const char *tag, const char *sigpath, char *path, size_t size)
{
    if (snprintf(path, size, "%s" QEV_ORIGIN_SUFFIX, sigpath) >= static_cast<int>(size))
        unreadabledie(tag, sigpath, ENAMETOOLONG);
}

void requireoriginchecked(const char *tag, const char *sigpath, const unsigned char *data, size_t length)
{
    if (QEV_TRUSTED_KEY_COUNT == 0)
        return;
    char path[PATH_MAX];
    originpath(tag, sigpath, path, sizeof path);
    /* A regular file the check passed, of root's or ours: no FIFO to hang
     * on, nothing to examine again. */
    int fd = trustreopen(QEV_ENTRY_SIG_SIGNATURE, O_RDONLY | O_NOCTTY);
    if (fd < 0)
        unreadabledie(tag, path, errno);
    requireoriginfd(tag, fd, path, data, length);
}
