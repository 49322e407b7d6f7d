/* Arbitrary bytes as a list of NUL-separated strings. */
#ifndef QEV_FUZZ_SPLIT_INPUT_H
#define QEV_FUZZ_SPLIT_INPUT_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

/* Starts with one part and adds one per NUL, so the result is never empty: no bytes give one empty
   string, and "a" followed by a NUL gives "a" and "". */
inline std::vector<std::string> splitInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            parts.emplace_back();
        else
            parts.back() += static_cast<char>(data[i]);
    }
    return parts;
}

/* A null-terminated vector of modifiable heap copies; freeVector frees it. */
inline char **heapVector(const std::vector<std::string> &parts)
{
    /* One slot more than there are parts; calloc leaves it null, which is the end freeVector looks
       for. */
    char **v = static_cast<char **>(calloc(parts.size() + 1, sizeof *v));
    for (size_t i = 0; v != nullptr && i < parts.size(); ++i)
        v[i] = strdup(parts[i].c_str());
    return v;
}

inline void freeVector(char **v)
{
    for (char **p = v; p != nullptr && *p != nullptr; ++p)
        free(*p);
    free(v);
}

/* Keeps the bytes 0x20 to 0x7f, DEL included: "a", tab, "b" becomes "ab". */
inline std::string filtered(const std::string &s)
{
    std::string out;
    for (unsigned char c : s)
        if (c >= 0x20 && c <= 0x7f)
            out += static_cast<char>(c);
    return out;
}

#endif
