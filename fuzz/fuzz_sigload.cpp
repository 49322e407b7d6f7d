/* The qev.sig loader over arbitrary file bytes, checked against a parser
 * written from the record format: 65-byte records, 64 digits, lowercase
 * hex only, anything else counts 0, the 65th byte ignored. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/sigtable.h"
#include "fuzz_support.h"
#include "../tests/support/sigtable_free.h"

// Set once at start-up, then the same file is rewritten for each input.
static char sigPath[128];

int LLVMFuzzerInitialize(int *, char ***)
{
    char dir[64];
    qevfuzzScratchTemplate(dir, sizeof dir, "qev-fuzz-sig-XXXXXX");
    if (mkdtemp(dir) == nullptr)
        qevfuzzFail("mkdtemp");
    snprintf(sigPath, sizeof sigPath, "%s/qev.sig", dir);
    return 0;
}


int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Without O_TRUNC, the tail of a longer earlier input would be loaded as extra records.
    int fd = open(sigPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) || close(fd) != 0)
        qevfuzzFail("writing the signature file");

    int status = qevfuzzCatchExit([] { initsigtablenix("wrapper", sigPath); });
    // 66 bytes are one record and a stray byte, so status 1 is due; an empty file passes this test
    // and must load as an empty table.
    if (size % 65 != 0) {
        if (status != 1)
            qevfuzzFail("a short record must end the load with status 1");
        // Records ahead of the short one may already be in the table.
        freeSigTable();
        return 0;
    }
    if (status != -1)
        qevfuzzFail("a whole number of records must load");

    // One list per first digest byte, in file order with duplicates kept: digits "a3" go to list
    // 10 * 16 + 3 = 163, while "A3" goes to list 3.
    std::vector<std::vector<std::string>> expect(256);
    for (size_t r = 0; r < size / 65; ++r) {
        std::string digest;
        for (size_t i = 0; i < 32; ++i)
            digest += static_cast<char>(qevfuzzNibble(data[r * 65 + 2 * i]) * 16 + qevfuzzNibble(data[r * 65 + 2 * i + 1]));
        // Where char is signed, a first byte of 163 would otherwise become a negative index.
        expect[static_cast<uint8_t>(digest[0])].push_back(digest);
    }
    // Walks each chain beside its list, so order and count must both match.
    for (size_t b = 0; b < 256; ++b) {
        const SigEntry *e = qevsigtable[b];
        for (const std::string &d : expect[b]) {
            if (e == nullptr || memcmp(e->digest, d.data(), 32) != 0)
                qevfuzzFail("table differs from the records");
            e = e->next;
        }
        if (e != nullptr)
            qevfuzzFail("table holds more nodes than records");
    }
    freeSigTable();
    return 0;
}
