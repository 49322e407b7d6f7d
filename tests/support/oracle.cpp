/*
 * Works out the signatures the tests expect without the programs' own hashing code. The HMAC and
 * the plain digest come from a python3 child, while the key text, the hex forms and the launch
 * token's text are built here. oracleListIn chains the steps: the build's key is unmasked, the
 * file's HMAC is taken under it, and the record is appended to a signature file. A failing python3
 * throws, so no test compares against a broken expectation.
 */
#include "oracle.h"

#include <stdio.h>

#include <cstdlib>
#include <stdexcept>

#include "build_settings.h"
#include "child.h"
#include "files.h"

static std::string python(const std::string &script, const std::string &a1, const std::string &a2)
{
    ProgramRun run;
    run.argv = {"/usr/bin/env", "python3", "-c", script, a1, a2};
    const char *path = getenv("PATH");
    run.env = {std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin"), "HOME=/tmp"};
    ChildResult r = runProgram(run);
    // Both digests print as 64 hex digits, so shorter output counts as failure even with status 0.
    // The newline from print is cut off below.
    if (r.exitStatus != 0 || r.out.size() < 64)
        throw std::runtime_error("python3 oracle failed: " + r.err);
    return r.out.substr(0, 64);
}

std::string oracleFileHmac(const std::string &keyText, const std::string &path)
{
    return python("import hmac,hashlib,sys\n"
                  "print(hmac.new(sys.argv[1].encode(), open(sys.argv[2],'rb').read(),"
                  " hashlib.sha3_256).hexdigest())",
                  keyText, path);
}

std::string oracleSha3(const std::string &text)
{
    return python("import hashlib,sys\nprint(hashlib.sha3_256(sys.argv[1].encode()).hexdigest())",
                  text, "");
}

std::string oracleKeyText(const std::string &obfuscated, unsigned mask)
{
    auto nibble = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return 0;
    };
    static const char hex[] = "0123456789abcdef";
    std::string key;
    // The mask's bytes apply from the highest down and repeat every four bytes: under mask
    // 0x01020304 the text "11111111" becomes "10131215". An odd last digit is dropped.
    for (size_t i = 0; i + 1 < obfuscated.size(); i += 2) {
        unsigned byte = static_cast<unsigned>(nibble(obfuscated[i]) * 16 + nibble(obfuscated[i + 1]));
        unsigned shift = 24 - 8 * ((i / 2) % 4);
        byte ^= (mask >> shift) & 0xff;
        key += hex[byte >> 4];
        key += hex[byte & 15];
    }
    return key;
}

std::string installKeyText()
{
    return oracleKeyText(QEV_INSTALL_KEY, QEV_KEY_MASK);
}

std::string hexOf(const unsigned char *bytes, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

void oracleListIn(const std::string &sigFile, const std::string &path)
{
    std::string record = oracleFileHmac(installKeyText(), path) + "\n";
    // sigFile must exist already, because readFile throws otherwise.
    writeFile(sigFile, readFile(sigFile) + record);
}

int digitValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return 0;
}

std::string renderTemplate(unsigned starttime)
{
    char hex[16];
    snprintf(hex, sizeof hex, "%x", starttime);
    std::string text = QEV_TOKEN_TEMPLATE;
    for (size_t at = text.find("%x"); at != std::string::npos; at = text.find("%x", at + 1))
        text.replace(at, 2, hex);
    return text;
}
