// Writes one field of the fixtures' record format (see record.h): the key,
// a blank, the value in lowercase hex, a newline. Header-only: the fixture
// programs include it without the test support library.
#ifndef QEV_TESTS_RECORD_FIELD_H
#define QEV_TESTS_RECORD_FIELD_H

#include <string>

inline void recordField(std::string &out, const char *key, const std::string &value)
{
    static const char digits[] = "0123456789abcdef";
    out += key;
    out += ' ';
    for (unsigned char c : value) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    out += '\n';
}

#endif
