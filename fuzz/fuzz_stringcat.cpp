/* stringCat over arbitrary lists: bytes 0-1 give the limit, byte 2 turns
 * status lines on, the rest are the strings separated by NUL bytes. Byte
 * 0xff followed by a count n stands for n * 64 copies of the next byte, so
 * that short inputs reach the system's limit of 2048. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/globals.h"
#include "common/string_assembly.h"
#include "fuzz_support.h"

int LLVMFuzzerInitialize(int *, char ***)
{
    statusFile = tmpfile();
    return 0;
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    int limit = (data[0] | data[1] << 8) % 4200;
    if (data[1] & 0x80)
        limit = QEV_STRING_LIMIT;
    updatestatus = data[2] & 1;

    std::vector<std::string> parts(1);
    for (size_t i = 3; i < size; ++i) {
        if (data[i] == 0) {
            parts.emplace_back();
        } else if (data[i] == 0xff && i + 2 < size) {
            parts.back().append(static_cast<size_t>(data[i + 1]) * 64, static_cast<char>(data[i + 2] ? data[i + 2] : 'x'));
            i += 2;
        } else {
            parts.back() += static_cast<char>(data[i]);
        }
    }
    /* An input that ends in NUL ends the list there: the terminator. */
    bool terminated = size > 3 && data[size - 1] == 0;
    if (terminated)
        parts.pop_back();
    std::vector<const char *> list;
    for (const std::string &p : parts)
        list.push_back(p.c_str());
    list.push_back(nullptr);

    std::string joined;
    for (const std::string &p : parts)
        joined += p;

    static char untouched;
    char *out = &untouched;
    int status = qevfuzzCatchExit([&] { stringCat("launcher", &out, list.data(), limit); });
    if (parts.empty() || list[0] == nullptr) {
        if (status != -1 || out != nullptr)
            qevfuzzFail("empty list must give null without ending");
    } else if (joined.size() > static_cast<size_t>(limit)) {
        if (status != 1)
            qevfuzzFail("over-long result must end with status 1");
        if (out != &untouched)
            qevfuzzFail("over-long result must leave the result untouched");
    } else {
        if (status != -1 || out == nullptr || out == &untouched || joined != out)
            qevfuzzFail("joined text differs");
        free(out);
    }
    updatestatus = 0;
    return 0;
}
