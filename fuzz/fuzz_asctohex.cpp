/* asctohex and the key de-obfuscation over arbitrary key texts of any
 * length, odd ones included, checked against the digit rule and the mask. */
#include <stdlib.h>
#include <string.h>

#include <string>

#include "build_settings.h"
#include "common/filesig.h"
#include "common/hex.h"
#include "fuzz_support.h"

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    text.resize(strlen(text.c_str())); /* a key text ends at its first NUL */
    size_t n = text.size();

    for (size_t i = 0; i + 1 < n; ++i)
        if (asctohex(text[i], text[i + 1]) != qevfuzzNibble(text[i]) * 16 + qevfuzzNibble(text[i + 1]))
            qevfuzzFail("asctohex differs from the digit rule");

    /* Exactly n + 1 bytes, as the verification allocates. */
    char *key = static_cast<char *>(malloc(n + 1));
    if (key == nullptr)
        qevfuzzFail("allocation");
    memset(key, 'Z', n + 1);
    deobfuscatekey(text.c_str(), key);
    if (strlen(key) != n / 2 * 2)
        qevfuzzFail("key text length is not 2 * floor(n / 2)");
    static const char hex[] = "0123456789abcdef";
    const unsigned mask = QEV_KEY_MASK;
    for (size_t i = 0; i < n / 2; ++i) {
        unsigned b = static_cast<unsigned>(qevfuzzNibble(text[2 * i]) * 16 + qevfuzzNibble(text[2 * i + 1]));
        b ^= (mask >> (24 - 8 * (i % 4))) & 0xffu;
        if (key[2 * i] != hex[b >> 4] || key[2 * i + 1] != hex[b & 0xf])
            qevfuzzFail("key text differs from the de-obfuscation");
    }
    free(key);
    return 0;
}
