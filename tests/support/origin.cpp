/*
 * Signs a test's signature file: the named test key's path is looked up, its seed is read, and the
 * signature over the file's exact bytes is written beside it. An unreadable key throws.
 */
#include "origin.h"

#include <stdexcept>

#include "common/sig_origin.h"
#include "files.h"
#include "tools/packager_key.h"

std::string testKeyFile(const std::string &name, const std::string &ext)
{
#ifdef QEV_TEST_KEY_DIR
    return std::string(QEV_TEST_KEY_DIR) + "/" + name + ext;
#else
    return "";
#endif
}

void signSigFileWith(const std::string &sigPath, const std::string &keyFile)
{
    unsigned char seed[QEV_SEED_LEN];
    char why[512];
    if (!readprivatekey(keyFile.c_str(), seed, why, sizeof why))
        throw std::runtime_error(why);
    std::string data = readFile(sigPath);
    char text[QEV_ORIGIN_TEXT_LEN];
    signorigin(seed, reinterpret_cast<const unsigned char *>(data.data()), data.size(), text);
    // With the suffix added the name no longer ends in qev.sig, so writeFile does not call back
    // into the signing.
    writeFile(sigPath + QEV_ORIGIN_SUFFIX, std::string(text, sizeof text), 0644);
}

void signSigFile(const std::string &sigPath, const std::string &keyName)
{
    std::string key = testKeyFile(keyName, ".key");
    if (!key.empty())
        signSigFileWith(sigPath, key);
}
