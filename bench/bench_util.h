/* Small helpers the in-process side-by-side benchmarks share. */
#ifndef QEV_BENCH_UTIL_H
#define QEV_BENCH_UTIL_H

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "common/sigtable.h"
#include "../tests/support/sigtable_free.h"

namespace qevbench {

inline double nowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    if (n == 0)
        return 0;
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The programs never free the signature table; a benchmark that loads it
// over and over does.
inline void freeTable()
{
    freeSigTable();
}

} // namespace qevbench

#endif
