/* HMAC-SHA3-256 file signatures and their verification. */
#ifndef QEV_FILESIG_H
#define QEV_FILESIG_H

#ifdef __cplusplus
extern "C" {
#endif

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

/* 1 when the file's signature under the de-obfuscated key is listed in
 * qevsigtable; otherwise the process ends. */
int verifysignix(const char *tag, const char *path, const char *obfkey);

#ifdef __cplusplus
}
#endif

#endif
