/* argfilter over arbitrary argument lists: the input's NUL bytes separate
 * the arguments, its first byte picks the debug level. */
#include <stdlib.h>
#include <string.h>

#include <string>

#include "common/globals.h"
#include "common/string_assembly.h"
#include "fuzz_support.h"

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // Gives levels 0 to 2: a first byte of 7 selects level 1.
    debugEnabled = data[0] % 3;
    std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
    size_t start = 0;
    // One pass per argument, and n NUL bytes give n + 1 arguments: "a", NUL, NUL, "b" yields "a",
    // an empty argument and "b". A lone level byte still tests the empty argument.
    for (;;) {
        size_t end = rest.find('\0', start);
        std::string arg = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
        /* Exactly the source's length plus one, as both callers allocate. */
        char *src = static_cast<char *>(malloc(arg.size() + 1));
        char *dst = static_cast<char *>(malloc(arg.size() + 1));
        if (src == nullptr || dst == nullptr)
            qevfuzzFail("allocation");
        memcpy(src, arg.c_str(), arg.size() + 1);
        argfilter("launcher", src, dst);

        // The expectation comes from arg, since argfilter rewrites src in place: "a", tab, "b"
        // must leave "ab" in dst and "a*b" in src.
        std::string kept, marked;
        for (unsigned char c : arg) {
            bool keep = c >= 0x20 && c <= 0x7f;
            if (keep)
                kept += static_cast<char>(c);
            marked += keep ? static_cast<char>(c) : '*';
        }
        if (kept != dst)
            qevfuzzFail("argfilter kept other bytes than 0x20-0x7f");
        if (marked != src)
            qevfuzzFail("argfilter marked other bytes than the dropped ones");
        free(src);
        free(dst);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // The level is global, so it is reset to keep it out of later inputs in the same process.
    debugEnabled = 0;
    return 0;
}
