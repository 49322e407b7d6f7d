/*
 * Computes a keyed digest over a file or over bytes in memory and checks it against a table of
 * accepted digests. signfdresult and signbytesresult do the hashing and hand back result codes;
 * getfilesignix and signopenedfile turn a bad code into a report. verifysignix and requirefdlisted
 * share verifyany, which unmasks the key, signs, looks the digest up and returns only when it is
 * listed. verifyfdresult makes the same check without output, takes a key already unmasked, and
 * leaves reporting to verifyfaileddie.
 */
#include "common/filesig.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <nettle/hmac.h>
#include <nettle/sha3.h>
#include <unistd.h>

#include "build_settings.h"
#include "common/fatal.h"
#include "common/globals.h"
#include "common/hex.h"
#include "common/sigtable.h"

// Each pair of digits is read as one byte, XORed with a mask byte and written back as two digits.
// The result is still hexadecimal text, and the signing functions use those characters themselves
// as the HMAC key, not the bytes they spell.
void deobfuscatekey(const char *obf, char *keytext)
{
    const unsigned long mask = QEV_KEY_MASK;
    size_t pairs = strlen(obf) / 2;
    for (size_t i = 0; i < pairs; ++i) {
        // The shift runs 24, 16, 8, 0 and starts over: for pair i = 5, i % 4 is 1, so bits 16 to
        // 23 of the mask apply.
        unsigned int maskbyte = static_cast<unsigned int>((mask >> (24 - 8 * (i % 4))) & 0xffu);
        const unsigned char b =
            static_cast<unsigned char>(static_cast<unsigned int>(asctohex(obf[2 * i], obf[2 * i + 1])) ^ maskbyte);
        hexencode(&b, 1, keytext + 2 * i);
    }
    keytext[2 * pairs] = '\0';
}

const char *signerrortext(int detail)
{
    /* Nettle's HMAC cannot fail; the one failure left is our own refusal of
     * an empty key, told in the words the programs have always used. */
    return detail == QEV_SIGN_EMPTY_KEY ? "Invalid key size." : "Unknown error.";
}

/* HMAC over SHA3-256 (its 136-byte block) through Nettle's generic HMAC. */
struct QevHmac {
    // Nettle's HMAC macros reach these members by name, so the names must stay. outer and inner
    // keep the keyed starting states; state takes the message.
    struct sha3_256_ctx outer, inner, state;
};

static void hmacbegin(QevHmac *hmac, const char *keytext)
{
    HMAC_SET_KEY(hmac, &nettle_sha3_256, strlen(keytext), reinterpret_cast<const uint8_t *>(keytext));
}

static void hmacend(QevHmac *hmac, unsigned char *out)
{
    HMAC_DIGEST(hmac, &nettle_sha3_256, QEV_DIGEST_LEN, out);
}

/* The one read loop of every signature in the programs. */
int signfdresult(int fd, unsigned char *buf, size_t size, size_t have, const char *keytext, unsigned char *out,
                 int *detail)
{
    *detail = 0;
    if (buf == nullptr || out == nullptr)
        return QEV_SIGN_NO_MEMORY;
    // Checked before the first read, so a refused key leaves the position of fd where it was.
    if (keytext[0] == '\0') {
        *detail = QEV_SIGN_EMPTY_KEY;
        return QEV_SIGN_SETUP_FAILED;
    }
    QevHmac hmac;
    hmacbegin(&hmac, keytext);
    // The first pass hashes what the caller has already read, before any read overwrites buf. With
    // have = 100, size = 512 and a 700-byte regular file, the updates take 100, 512 and 88 bytes,
    // and the next read gives 0.
    for (size_t n = have;;) {
        if (n > 0)
            sha3_256_update(&hmac.state, n, buf);
        ssize_t got = read(fd, buf, size);
        if (got < 0 && errno == EINTR) {
            // Nothing new arrived: keeping the old n would hash the previous chunk a second time.
            n = 0;
            continue;
        }
        if (got < 0) {
            *detail = errno;
            return QEV_SIGN_READ_FAILED;
        }
        if (got == 0)
            break;
        n = static_cast<size_t>(got);
    }
    // Reached only at end of file, so out is left unwritten on every failure.
    hmacend(&hmac, out);
    return QEV_SIGN_OK;
}

int signbytesresult(const unsigned char *bytes, size_t length, const char *keytext, unsigned char *out, int *detail)
{
    *detail = 0;
    if (keytext[0] == '\0') {
        *detail = QEV_SIGN_EMPTY_KEY;
        return QEV_SIGN_SETUP_FAILED;
    }
    QevHmac hmac;
    hmacbegin(&hmac, keytext);
    sha3_256_update(&hmac.state, length, bytes);
    hmacend(&hmac, out);
    return QEV_SIGN_OK;
}

int reportsignfailure(const char *tag, const char *path, int result, int detail)
{
    switch (result) {
    case QEV_SIGN_SETUP_FAILED:
        /* Reported here; every caller ends the process on the result. */
        qevreport(0, tag, "Error: %s-Error getfsig: setting up hmac.\n",
                  "QEV Error: %s - getfsig - Error setting up hmac: %s\n Please reinstall QEV. Exiting. \n", tag,
                  signerrortext(detail));
        // The one case that returns: verifyany and verifyfaileddie then add their own message
        // through notobtaineddie.
        return -1;
    case QEV_SIGN_OPEN_FAILED:
        qevdie(tag, "Error: %s-Error open signature file Exiting.\n",
               "QEV Error: %s-getfsig - error opening file %s Error:%s ! Please reinstall QEV. Exiting.\n", tag,
               path, strerror(detail));
    case QEV_SIGN_READ_FAILED:
        qevdie(tag, "Error: %s-Error read signature file Exiting.\n",
               "QEV Error: %s-getfsig - error reading file %s Error:%s ! Please reinstall QEV. Exiting.\n", tag,
               path, strerror(detail));
    default: /* QEV_SIGN_NO_MEMORY, and anything unforeseen */
        qevdie(tag, "%s:Error getfsig - error allocating memory.\n",
               "QEV Error: %s-getfsig - error allocating memory please reinstall QEV. Exiting.\n", tag);
    }
}

int getfilesignix(const char *tag, const char *path, const char *keytext, unsigned char *out)
{
    // Not tested here: signfdresult answers a null buf with QEV_SIGN_NO_MEMORY, and the report
    // follows once fd is closed.
    unsigned char *buf = static_cast<unsigned char *>(malloc(QEV_SIG_CHUNK));

    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Saved first, since later calls may change errno before the report needs it.
        int err = errno;
        free(buf);
        return reportsignfailure(tag, path, QEV_SIGN_OPEN_FAILED, err);
    }
    int detail = 0;
    int result = signfdresult(fd, buf, QEV_SIG_CHUNK, 0, keytext, out, &detail);
    (void)close(fd); /* read-only: nothing to lose */
    free(buf);
    return result == QEV_SIGN_OK ? 1 : reportsignfailure(tag, path, result, detail);
}

/* getfilesignix for a file open on fd, its first have bytes already in buf;
 * fd is closed on every path. */
static int signopenedfile(const char *tag, int fd, const char *path, unsigned char *buf, size_t size, size_t have,
                          const char *keytext, unsigned char *out)
{
    int detail = 0;
    int result = signfdresult(fd, buf, size, have, keytext, out, &detail);
    (void)close(fd); /* read-only: nothing to lose */
    return result == QEV_SIGN_OK ? 1 : reportsignfailure(tag, path, result, detail);
}

int verifyfdresult(int fd, unsigned char *buf, size_t size, size_t have, const char *keytext, const SigIndex *index,
                   unsigned char *sig, int *detail)
{
    // sig holds a digest only after QEV_SIGN_OK, so the look-up must come after the test of
    // result.
    int result = signfdresult(fd, buf, size, have, keytext, sig, detail);
    if (result != QEV_SIGN_OK)
        return result;
    int listed = index != nullptr && index->count > 0 ? sigindexlists(index, sig) : sigtablelists(sig);
    return listed ? QEV_SIGN_OK : QEV_SIGN_NOT_LISTED;
}

[[noreturn]] static void notobtaineddie(const char *tag, const char *path)
{
    qevdie(tag, "%s:Error initstable: versig: could not get hmac signature.\n",
           "QEV Error: %s - versig: could not get hmac signature of %s for verification.\nPlease reinstall QEV. Exiting.\n",
           tag, path);
}

[[noreturn]] static void notlisteddie(const char *tag, const char *path, const unsigned char *sig)
{
    char head[2 * 10 + 1] = {}; /* the signature's first ten bytes, and the terminator */
    hexencode(sig, 10, head);
    qevreportdie(1, QEV_FAIL_STATUS_FIRST, tag, "%s:Error initstable: versig:sig not found in table.\n",
                 "QEV Error: %s-versig: signature not found in table for %s hash -- %s. . .\nPlease reinstall QEV. Exiting.\n",
                 tag, path, head);
}

// sig is read only for QEV_SIGN_NOT_LISTED; for the other results its contents do not matter.
void verifyfaileddie(const char *tag, const char *path, int result, int detail, const unsigned char *sig)
{
    if (result == QEV_SIGN_NOT_LISTED)
        notlisteddie(tag, path, sig);
    (void)reportsignfailure(tag, path, result, detail); /* returns only after the set-up failure */
    notobtaineddie(tag, path);
}

/* fd < 0: the file at path, opened here. */
static int verifyany(const char *tag, int fd, const char *path, unsigned char *buf, size_t size, size_t have,
                     const char *obfkey)
{
    char *keytext = static_cast<char *>(malloc(strlen(obfkey) + 1));
    if (keytext == nullptr)
        qevdie(tag, "%s:Error initstable: versig: could not get hmac signature.\n",
               "QEV Error: %s - versig: memory allocation failed for the key. Please reinstall QEV. Exiting.\n",
               tag);
    deobfuscatekey(obfkey, keytext);

    /* A failed allocation reaches getfilesignix as a null out, which it reports. */
    unsigned char *sig = static_cast<unsigned char *>(malloc(QEV_DIGEST_LEN));
    // Both branches end the process themselves on most failures; what comes back other than 1 is
    // the set-up failure. buf, size and have count only when fd is 0 or above.
    int result = fd < 0 ? getfilesignix(tag, path, keytext, sig)
                        : signopenedfile(tag, fd, path, buf, size, have, keytext, sig);
    free(keytext);
    if (result != 1) {
        free(sig);
        notobtaineddie(tag, path);
    }
    if (sigtablelists(sig)) {
        free(sig);
        return 1;
    }
    // notlisteddie never returns, so the digest moves to the stack and the heap copy can be freed
    // before the call.
    unsigned char shown[QEV_DIGEST_LEN];
    memcpy(shown, sig, sizeof shown);
    free(sig);
    notlisteddie(tag, path, shown);
}

int verifysignix(const char *tag, const char *path, const char *obfkey)
{
    return verifyany(tag, -1, path, nullptr, 0, 0, obfkey);
}

int requirefdlisted(const char *tag, int fd, const char *path, unsigned char *buf, size_t size, size_t have,
                    const char *obfkey)
{
    // fd must not be negative here: verifyany would open path instead and ignore buf.
    return verifyany(tag, fd, path, buf, size, have, obfkey);
}
