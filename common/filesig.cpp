#include "common/filesig.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tomcrypt.h>

#include "build_settings.h"
#include "common/fatal.h"
#include "common/globals.h"
#include "common/sigtable.h"

#define QEV_READ_CHUNK 512

void deobfuscatekey(const char *obf, char *keytext)
{
    static const char digits[] = "0123456789abcdef";
    const unsigned long mask = QEV_KEY_MASK;
    size_t pairs = strlen(obf) / 2;
    for (size_t i = 0; i < pairs; ++i) {
        unsigned int maskbyte = static_cast<unsigned int>((mask >> (24 - 8 * (i % 4))) & 0xffu);
        unsigned int b = static_cast<unsigned int>(asctohex(obf[2 * i], obf[2 * i + 1])) ^ maskbyte;
        keytext[2 * i] = digits[b >> 4];
        keytext[2 * i + 1] = digits[b & 0xf];
    }
    keytext[2 * pairs] = '\0';
}

/* The library keeps a heap copy of the key until hmac_done; give it back on
 * the paths that end the process before that. */
static void releasehmac(hmac_state *hmac)
{
    unsigned char scratch[MAXBLOCKSIZE];
    unsigned long len = sizeof scratch;
    (void)hmac_done(hmac, scratch, &len); /* result unused: only the release matters */
}

int getfilesignix(const char *tag, const char *path, const char *keytext, unsigned char *out)
{
    unsigned char *buf = static_cast<unsigned char *>(malloc(QEV_READ_CHUNK));
    unsigned long keylen = strlen(keytext);

    FILE *f = fopen(path, "rbe");
    if (f == nullptr) {
        const char *why = strerror(errno);
        free(buf);
        qevdie(tag, "Error: %s-Error open signature file Exiting.\n",
               "QEV Error: %s-getfsig - error opening file %s Error:%s ! Please reinstall QEV. Exiting.\n",
               tag, path, why);
    }
    if (buf == nullptr || out == nullptr) {
        fclose(f);
        free(buf);
        qevdie(tag, "%s:Error getfsig - error allocating memory.\n",
               "QEV Error: %s-getfsig - error allocating memory please reinstall QEV. Exiting.\n", tag);
    }
    if (register_hash(&sha3_256_desc) == -1) {
        fclose(f);
        free(buf);
        qevdie(tag, "%s:Error getfsig - error registering SHA3.\n",
               "QEV Error: %s - getfsig - Error registering SHA3 Please reinstall QEV. Exiting.\n", tag);
    }
    int hash = find_hash("sha3-256");
    if (hash == -1) {
        fclose(f);
        free(buf);
        qevdie(tag, "%s:Error getfsig - Invalid hash name.\n",
               "QEV Error: %s - getfsig - Invalid hash name.\nPlease reinstall QEV. Exiting \n", tag);
    }

    hmac_state hmac;
    int err = hmac_init(&hmac, hash, reinterpret_cast<const unsigned char *>(keytext), keylen);
    if (err != CRYPT_OK) {
        printf("QEV Error: %s - getfsig - Error setting up hmac: %s\n Please reinstall QEV. Exiting. \n",
               tag, error_to_string(err));
        qevstatus(tag, "Error: %s-Error getfsig: setting up hmac.\n");
        fclose(f);
        free(buf);
        return -1;
    }

    size_t n;
    while ((n = fread(buf, 1, QEV_READ_CHUNK, f)) > 0) {
        err = hmac_process(&hmac, buf, n);
        if (err != CRYPT_OK) {
            qevstatus(tag, "%s: Error getfsig - error processing hmac_process.\n");
            releasehmac(&hmac);
            fclose(f);
            free(buf);
            qevdie(tag, nullptr,
                   "QEV Error: %s - getfsig - error processing hmac_process: %s Please reinstall QEV. Exiting. \n",
                   tag, error_to_string(err));
        }
    }
    /* Never the signature of part of a file. */
    if (ferror(f)) {
        int readerr = errno;
        releasehmac(&hmac);
        fclose(f);
        free(buf);
        qevdie(tag, "Error: %s-Error read signature file Exiting.\n",
               "QEV Error: %s-getfsig - error reading file %s Error:%s ! Please reinstall QEV. Exiting.\n",
               tag, path, strerror(readerr));
    }
    fclose(f);

    unsigned long outlen = QEV_DIGEST_LEN;
    err = hmac_done(&hmac, out, &outlen);
    if (err != CRYPT_OK) {
        free(buf);
        qevdie(tag, "%s:Error getfsig - error hmac_done.\n",
               "QEV Error: %s-getfsig - Error finishing hmac: %s\n Please reinstall QEV. Exiting.\n", tag,
               error_to_string(err));
    }
    free(buf);
    return 1;
}

int verifysignix(const char *tag, const char *path, const char *obfkey)
{
    char *keytext = static_cast<char *>(malloc(strlen(obfkey) + 1));
    if (keytext == nullptr)
        qevdie(tag, "%s:Error initstable: versig: could not get hmac signature.\n",
               "QEV Error: %s - versig: memory allocation failed for the key. Please reinstall QEV. Exiting.\n",
               tag);
    deobfuscatekey(obfkey, keytext);

    /* A failed allocation reaches getfilesignix as a null out, which it reports. */
    unsigned char *sig = static_cast<unsigned char *>(malloc(QEV_DIGEST_LEN));
    if (getfilesignix(tag, path, keytext, sig) != 1) {
        free(keytext);
        free(sig);
        qevdie(tag, "%s:Error initstable: versig: could not get hmac signature.\n",
               "QEV Error: %s - versig: could not get hmac signature of %s for verification.\nPlease reinstall QEV. Exiting.\n",
               tag, path);
    }
    for (const SigEntry *e = qevsigtable[sig[0]]; e != nullptr; e = e->next) {
        if (memcmp(e->digest, sig, QEV_DIGEST_LEN) == 0) {
            free(keytext);
            free(sig);
            return 1;
        }
    }
    qevstatus(tag, "%s:Error initstable: versig:sig not found in table.\n");
    printf("QEV Error: %s-versig: signature not found in table for %s hash -- ", tag, path);
    for (int i = 0; i < 10; ++i)
        printf("%02x", sig[i]);
    free(keytext);
    free(sig);
    qevdie(tag, nullptr, ". . .\nPlease reinstall QEV. Exiting.\n");
}
