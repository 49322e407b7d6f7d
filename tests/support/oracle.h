// Independent implementations to check our signatures against (Python's
// hashlib and hmac), and the record format of the signature file.
#ifndef QEV_TESTS_ORACLE_H
#define QEV_TESTS_ORACLE_H

#include <stddef.h>

#include <string>

// HMAC-SHA3-256 of the file's bytes under keyText, as 64 lowercase hex digits.
std::string oracleFileHmac(const std::string &keyText, const std::string &path);
// SHA3-256 of text as 64 lowercase hex digits.
std::string oracleSha3(const std::string &text);
// The HMAC key text for an obfuscated installation key and a 32-bit mask,
// written from the description of the de-obfuscation, not from our code.
std::string oracleKeyText(const std::string &obfuscated, unsigned mask);
// The HMAC key text of this build's installation key.
std::string installKeyText();
// Bytes as lowercase hex digits, two a byte: how digests and keys are written.
std::string hexOf(const unsigned char *bytes, size_t n);
// The value of one digit of a signature record, from the record format
// alone: 0-9 and a-f count, anything else is 0.
int digitValue(unsigned char c);
// The launch token's template rendered for a start time, each %x as
// lowercase hex.
std::string renderTemplate(unsigned starttime);
// Appends to the signature file sigFile the record of path's signature under
// this build's installation key, as the packager lists an archive.
void oracleListIn(const std::string &sigFile, const std::string &path);

#endif
