#include "common/sigtable.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/fatal.h"
#include "common/filesig.h"
#include "common/globals.h"

SigEntry *qevsigtable[QEV_SIG_BUCKETS];

/* The digit values as a table, defined beside the loader so that it decodes
 * a million records without a call and a branch per digit. Only 0-9 and a-f
 * count; every other byte is 0. */
struct HexValues {
    unsigned char v[256];
};

static constexpr HexValues makehexvalues()
{
    HexValues t{};
    for (int c = '0'; c <= '9'; ++c)
        t.v[c] = static_cast<unsigned char>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c)
        t.v[c] = static_cast<unsigned char>(c - 'a' + 10);
    return t;
}

static constexpr HexValues hexvalues = makehexvalues();

/* Static, so that the loader inlines it: the exported name may be interposed. */
static int hexpair(unsigned char high, unsigned char low)
{
    return hexvalues.v[high] * 16 + hexvalues.v[low];
}

int asctohex(char high, char low)
{
    return hexpair(static_cast<unsigned char>(high), static_cast<unsigned char>(low));
}

int initsigtablenix(const char *tag, const char *path)
{
    for (SigEntry *&head : qevsigtable)
        head = nullptr;
    /* Tails live only for the load, so that appending stays linear. */
    SigEntry *tails[QEV_SIG_BUCKETS] = {};

    FILE *f = fopen(path, "rbe");
    if (f == nullptr)
        qevdie(tag, "Error unable to open qev signature file.\n",
               "QEV Error: %s - unable to open qev signature file: %s. Please reinstall QEV. Exiting.\n",
               tag, path);

    unsigned char record[QEV_SIG_RECORD_LEN];
    for (;;) {
        size_t n = fread(record, 1, sizeof record, f);
        /* A read error is never an empty table: only a clean end of file is. */
        if (n == 0 && !ferror(f))
            break;
        if (n < sizeof record) {
            fclose(f);
            qevdie(tag, "Error short read on qev.sig file.\n",
                   "QEV Error: %s - error short read on qev.sig file. Please reinstall QEV. Exiting.\n",
                   tag);
        }
        record[QEV_SIG_RECORD_LEN - 1] = '\0';
        SigEntry *node = static_cast<SigEntry *>(malloc(sizeof *node));
        if (node == nullptr) {
            fclose(f);
            qevdie(tag, "Error init sigtable: malloc failed qevsigs file.\n",
                   "QEV Error: %s - init sigtable: malloc failed qevsigs. Exiting.\n", tag);
        }
        for (int i = 0; i < QEV_DIGEST_LEN; ++i)
            node->digest[i] = static_cast<unsigned char>(hexpair(record[2 * i], record[2 * i + 1]));
        node->next = nullptr;
        unsigned char b = node->digest[0];
        if (qevsigtable[b] == nullptr)
            qevsigtable[b] = node;
        else
            tails[b]->next = node;
        tails[b] = node;
    }
    fclose(f);
    return 1;
}

int sigtablelists(const unsigned char *digest)
{
    for (const SigEntry *e = qevsigtable[digest[0]]; e != nullptr; e = e->next)
        if (memcmp(e->digest, digest, QEV_DIGEST_LEN) == 0)
            return 1;
    return 0;
}
