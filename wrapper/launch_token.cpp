#include "wrapper/launch_token.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <nettle/sha3.h>

#include "build_settings.h"
#include "common/fatal.h"
#include "common/filesig.h"
#include "common/hex.h"
#include "common/globals.h"
#include "common/install_dir.h"
#include "common/sigtable.h"

static void tohex(const unsigned char *bytes, size_t n, char *out)
{
    hexencode(bytes, n, out);
    out[2 * n] = '\0';
}

/* The HMAC key of starttime's token: the hexadecimal SHA3-256 of the
 * rendered template (the text, not the digest bytes). */
static void tokenkey(unsigned starttime, char *key)
{
    char rendered[80];
    int len = snprintf(rendered, sizeof rendered, QEV_TOKEN_TEMPLATE, starttime, starttime, starttime);
    if (len < 0 || static_cast<size_t>(len) >= sizeof rendered)
        qevdie("wrapper", nullptr, "QEV Error: wrapper - launch token template cannot be rendered. Exiting.\n");

    unsigned char digest[QEV_DIGEST_LEN];
    struct sha3_256_ctx md;
    sha3_256_init(&md);
    sha3_256_update(&md, static_cast<size_t>(len), reinterpret_cast<const uint8_t *>(rendered));
    sha3_256_digest(&md, QEV_DIGEST_LEN, digest);

    tohex(digest, QEV_DIGEST_LEN, key);
}

void launchtokenfor(unsigned starttime, const char *sigpath, char *token)
{
    char key[2 * QEV_DIGEST_LEN + 1];
    tokenkey(starttime, key);
    unsigned char sig[QEV_DIGEST_LEN];
    if (getfilesignix("wrapper", sigpath, key, sig) != 1)
        qevreportdie(1, 0, "wrapper", nullptr, nullptr); /* getfilesignix has said why */
    tohex(sig, QEV_DIGEST_LEN, token);
}

char *makelaunchtoken(unsigned *starttime)
{
    struct timespec now = {0, 0};
    (void)clock_gettime(CLOCK_REALTIME, &now); /* cannot fail for this clock; 0 if it did */
    *starttime = static_cast<unsigned>(now.tv_sec & 0x7fffffff);

    char *token = static_cast<char *>(malloc(QEV_TOKEN_LEN + 1));
    if (token == nullptr)
        qevdie("wrapper", nullptr,
               "QEV Error: wrapper - memory allocation failed for launch token. Exiting.\n");
    if (qevsigbytes != nullptr) {
        /* qev.sig as loaded and verified: never read a second time. */
        char key[2 * QEV_DIGEST_LEN + 1];
        tokenkey(*starttime, key);
        unsigned char sig[QEV_DIGEST_LEN];
        int detail = 0;
        int result = signbytesresult(qevsigbytes, qevsiglength, key, sig, &detail);
        if (result != QEV_SIGN_OK) {
            (void)reportsignfailure("wrapper", "qev.sig", result, detail);
            qevreportdie(1, 0, "wrapper", nullptr, nullptr); /* reportsignfailure has said why */
        }
        tohex(sig, QEV_DIGEST_LEN, token);
        return token;
    }
    char *sigpath = sigfilepath("wrapper");
    launchtokenfor(*starttime, sigpath, token);
    free(sigpath);
    return token;
}
