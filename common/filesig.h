/* HMAC-SHA3-256 file signatures and their verification. */
#ifndef QEV_FILESIG_H
#define QEV_FILESIG_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The read buffer of a signature: a file is read in chunks of this size. */
#define QEV_SIG_CHUNK 512

/* Two hexadecimal digits (lowercase only; anything else counts 0) to a byte. */
int asctohex(char high, char low);

/* De-obfuscates the installation key text obf into keytext, which must hold
 * strlen(obf) + 1 bytes; an odd last digit is dropped. Shared by the
 * verification and the packager's signing tool. */
void deobfuscatekey(const char *obf, char *keytext);

/* Signs the whole file at path under keytext into out (32 bytes). 1 on
 * success, -1 when the HMAC cannot be set up; other failures end the
 * process. */
int getfilesignix(const char *tag, const char *path, const char *keytext, unsigned char *out);

/* getfilesignix for a file the caller has opened and begun to read: signs
 * the first have bytes of buf, then the rest of the file open on fd, read on
 * through buf (size bytes at a time). path names the file in the messages,
 * which are getfilesignix's. fd is closed on every path. */
int getfdsignix(const char *tag, int fd, const char *path, unsigned char *buf, size_t size, size_t have,
                const char *keytext, unsigned char *out);

/* 1 when the file's signature under the de-obfuscated key is listed in
 * qevsigtable; otherwise the process ends. */
int verifysignix(const char *tag, const char *path, const char *obfkey);

/* verifysignix for a file open on fd, signed as getfdsignix signs it. */
int verifyfdsignix(const char *tag, int fd, const char *path, unsigned char *buf, size_t size, size_t have,
                   const char *obfkey);

/* Sets up a batch of verifications under one obfuscated key: the key is
 * derived once, not per file, and after a few hundred
 * look-ups the table is searched through a sorted copy of its digests
 * (SigIndex). Until verifyend, verifyfdsignix with the same key uses it, with
 * the same results and messages; qevsigtable must not change meanwhile. When
 * the set-up fails nothing is kept, and every verification sets itself up,
 * and reports, as it does without a batch. */
void verifybegin(const char *obfkey);

/* Ends the batch, if any: its key state wiped, its copy of the table freed. */
void verifyend(void);

#ifdef __cplusplus
}
#endif

#endif
