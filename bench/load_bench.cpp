/* Loading qev.sig into the signature table against reading the same file with
 * no table, side by side in rounds, at several record counts.
 *
 *   qev_bench_load [--rounds N] [--dir DIR] COUNT...
 */
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "common/sigtable.h"

namespace {

void writeSigFile(const std::string &path, long count)
{
    FILE *f = fopen(path.c_str(), "we");
    if (f == nullptr) {
        perror(path.c_str());
        exit(1);
    }
    unsigned long long x = 0x9e3779b97f4a7c15ull;
    for (long i = 0; i < count; ++i) {
        for (int k = 0; k < 4; ++k) { /* xorshift: spread evenly over the buckets */
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            fprintf(f, "%016llx", x);
        }
        fputc('\n', f);
    }
    /* On disk before measuring, so that no write-back runs beside the reads. */
    if (fflush(f) != 0 || fdatasync(fileno(f)) != 0 || fclose(f) != 0) {
        perror(path.c_str());
        exit(1);
    }
}

void freeTable()
{
    qevbench::freeTable();
    /* A million freed nodes wait in malloc's fast bins: merge them now, not
     * in the first larger allocation of whatever is measured next. */
    (void)malloc_trim(0);
}

/* The same reads as the loader, with nothing done with the records. */
unsigned plainRead(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "rbe");
    if (f == nullptr) {
        perror(path.c_str());
        exit(1);
    }
    unsigned char record[QEV_SIG_RECORD_LEN];
    unsigned acc = 0;
    while (fread(record, 1, sizeof record, f) == sizeof record)
        acc += record[0];
    (void)fclose(f); /* read-only */
    return acc;
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = 15;
    std::string dir = "/tmp";
    std::vector<long> counts;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--rounds") && i + 1 < argc)
            rounds = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--dir") && i + 1 < argc)
            dir = argv[++i];
        else
            counts.push_back(atol(argv[i]));
    }
    if (counts.empty())
        counts = {10000, 100000, 1000000};

    int missed = 0;
    for (long count : counts) {
        std::string path = dir + "/qev-bench-" + std::to_string(count) + ".sig";
        writeSigFile(path, count);
        std::vector<double> tLoad, tRead;
        unsigned acc = 0;
        for (int r = -1; r < rounds; ++r) {
            /* Alternate which goes first, so neither always follows the other. */
            for (int k = 0; k < 2; ++k) {
                if ((k + r) % 2 == 0) {
                    double t0 = qevbench::nowMs();
                    (void)initsigtablenix("bench", path.c_str());
                    double t1 = qevbench::nowMs();
                    freeTable();
                    if (r >= 0)
                        tLoad.push_back(t1 - t0);
                } else {
                    double t0 = qevbench::nowMs();
                    acc += plainRead(path);
                    double t1 = qevbench::nowMs();
                    if (r >= 0)
                        tRead.push_back(t1 - t0);
                }
            }
        }
        (void)unlink(path.c_str());
        double ml = qevbench::median(tLoad), mr = qevbench::median(tRead);
        double ratio = ml / mr;
        missed += ratio > 3.0;
        printf("  %8ld records: initsigtablenix %9.3f ms (%5.1f ns/record)  plain read %9.3f ms  "
               "ratio %5.2f x  goal <= 3: %s%s\n",
               count, ml, ml * 1e6 / static_cast<double>(count), mr, ratio, ratio <= 3.0 ? "met" : "MISSED",
               acc == 1 ? " " : "");
    }
    return 0;
}
