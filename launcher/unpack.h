/* cqev-remote's archive step: the installation's lib64.tar.gz and bin.tar.gz,
 * verified against qev.sig, unpacked aside, checked and swapped into place. */
#ifndef QEV_LAUNCHER_UNPACK_H
#define QEV_LAUNCHER_UNPACK_H

#ifdef __cplusplus
extern "C" {
#endif

/* Takes the installation's lock, which stays held until the process execs or
 * ends, then puts the library and the bin tree of dir (the installation
 * directory, ending in "/") in place, in this order. qevsigtable must be
 * loaded. Returns when both trees are in place; every failure ends the
 * process after cleanup_resources, with exit status 1. */
void unpackarchives(const char *dir);

/* The signature of the open regular file fd, read from its first byte, under
 * the installation key. 1 when out (32 bytes) holds it, 0 when the file
 * cannot be read or the HMAC fails. */
int archivesignature(int fd, unsigned char *out);

#ifdef __cplusplus
}
#endif

#endif
