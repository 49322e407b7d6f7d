// The packager's signature over a test's qev.sig, made with the build's
// test key (QEV_TEST_SIGNING_KEY), as qev-sign -k makes it.
#ifndef QEV_TESTS_ORIGIN_H
#define QEV_TESTS_ORIGIN_H

#include <string>

// The test key pairs' files: "packager" or "rollover", and ".key" or ".pub".
std::string testKeyFile(const std::string &name, const std::string &ext);

// Writes sigPath + ".ed25519": the signature of sigPath's bytes under the
// named test key. Without test keys in this build, nothing.
void signSigFile(const std::string &sigPath, const std::string &keyName = "packager");

// The same under a private key file of the test's own.
void signSigFileWith(const std::string &sigPath, const std::string &keyFile);

#endif
