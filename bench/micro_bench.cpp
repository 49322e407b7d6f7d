/* In-process micro-benchmarks of the shared routines. */
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "build_settings.h"
#include "common/filesig.h"
#include "common/sigtable.h"
#include "common/string_assembly.h"

namespace {

// Times the signature, table lookup, argument filter and string joining routines on inputs it
// generates. Temporary files share one directory, made on the first call that needs it, and
// created lists the data files so that main can remove them before the directory. The signature
// table stays loaded from one benchmark to the next, with target holding the one digest known to
// be in it.
std::string benchDir()
{
    static std::string dir = [] {
        char tmpl[] = "/tmp/qev-micro-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            perror("mkdtemp");
            exit(1);
        }
        return std::string(tmpl);
    }();
    return dir;
}

std::vector<std::string> created;

// The size names the file, so a later call for the same size reuses it and created holds each path
// once.
std::string fileOfSize(long size)
{
    std::string path = benchDir() + "/f" + std::to_string(size);
    if (access(path.c_str(), F_OK) == 0)
        return path;
    created.push_back(path);
    FILE *f = fopen(path.c_str(), "we");
    if (f == nullptr) {
        perror(path.c_str());
        exit(1);
    }
    std::vector<char> block(1 << 16, 'q');
    // Whole 64 KiB blocks, then the remainder: 100000 bytes go out as 65536 and 34464. Size 0
    // writes nothing and leaves an empty file.
    for (long left = size; left > 0; left -= static_cast<long>(block.size()))
        fwrite(block.data(), 1, static_cast<size_t>(std::min<long>(left, static_cast<long>(block.size()))), f);
    if (fclose(f) != 0)
        exit(1);
    return path;
}

std::string keyText()
{
    std::string key(strlen(QEV_INSTALL_KEY), '\0');
    deobfuscatekey(QEV_INSTALL_KEY, key.data());
    // Cuts the buffer at the first NUL, so that size() counts the key text alone and not the
    // unused tail.
    key.resize(strlen(key.c_str()));
    return key;
}

void BM_getfilesignix(benchmark::State &state)
{
    std::string path = fileOfSize(state.range(0)), key = keyText();
    unsigned char out[32];
    for (auto _ : state) {
        if (getfilesignix("bench", path.c_str(), key.c_str(), out) != 1)
            state.SkipWithError("getfilesignix failed");
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
// The empty file shows the fixed cost of a call; the largest, 64 MiB, is nearly all reading and
// hashing.
BENCHMARK(BM_getfilesignix)->Arg(0)->Arg(512)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->Arg(64 << 20);

/* A table of count random records plus, last in its chain, the signature of
 * a small file under the installation key. */
unsigned char target[32];
// No table yet: -1 equals no count a benchmark asks for.
long loadedCount = -1;

std::string loadTable(long count)
{
    std::string file = fileOfSize(100), key = keyText();
    // The library may enter a benchmark function several times while it settles the iteration
    // count; this keeps a million-record load from being repeated. target stays right, since file
    // and key are the same for every count.
    if (loadedCount == count)
        return file;
    qevbench::freeTable();
    if (getfilesignix("bench", file.c_str(), key.c_str(), target) != 1)
        exit(1);
    std::string sig = benchDir() + "/t" + std::to_string(count) + ".sig";
    FILE *f = fopen(sig.c_str(), "we");
    if (f == nullptr)
        exit(1);
    // A fixed seed gives the same records in every run. It must not be zero, which xorshift never
    // leaves.
    unsigned long long x = 0x2545f4914f6cdd1dull;
    for (long i = 0; i < count; ++i) {
        // Four 64-bit values of 16 hex digits make one record of 64 digits, the text of a 32-byte
        // digest.
        for (int k = 0; k < 4; ++k) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            fprintf(f, "%016llx", x);
        }
        fputc('\n', f);
    }
    for (unsigned char b : target)
        fprintf(f, "%02x", b);
    fputc('\n', f);
    if (fclose(f) != 0)
        exit(1);
    (void)initsigtablenix("bench", sig.c_str());
    (void)unlink(sig.c_str());
    loadedCount = count;
    return file;
}

/* The lookup step of verifysignix; a miss there ends the process, so hit and
 * miss of the walk itself are measured here. */
int lookup(const unsigned char *sig)
{
    // The first digest byte picks the chain, so a million evenly spread records leave about 3900
    // entries in each to walk.
    for (const SigEntry *e = qevsigtable[sig[0]]; e != nullptr; e = e->next)
        if (memcmp(e->digest, sig, 32) == 0)
            return 1;
    return 0;
}

void BM_verifysignix_hit(benchmark::State &state)
{
    std::string file = loadTable(state.range(0));
    // This call gets the key as it is built in, whereas getfilesignix was given the decoded text.
    // Each pass covers the file's HMAC as well as the walk.
    for (auto _ : state)
        benchmark::DoNotOptimize(verifysignix("bench", file.c_str(), QEV_INSTALL_KEY));
}
BENCHMARK(BM_verifysignix_hit)->Arg(10000)->Arg(1000000);

void BM_lookup(benchmark::State &state)
{
    (void)loadTable(state.range(0));
    unsigned char sig[32];
    memcpy(sig, target, 32);
    if (state.range(1) == 0)
        sig[31] ^= 1; /* same bucket, walked to its end */
    for (auto _ : state)
        benchmark::DoNotOptimize(lookup(sig));
    state.SetLabel(state.range(1) ? "hit" : "miss");
}
BENCHMARK(BM_lookup)->Args({10000, 1})->Args({10000, 0})->Args({1000000, 1})->Args({1000000, 0});

// The second argument selects the input: 0 is all letters, 1 puts a tab in the middle, at index
// 128 of 256.
void BM_argfilter(benchmark::State &state)
{
    std::string arg(static_cast<size_t>(state.range(0)), 'a');
    bool dirty = state.range(1) != 0;
    if (dirty)
        arg[arg.size() / 2] = '\t';
    std::vector<char> src(arg.size() + 1), dst(arg.size() + 1);
    /* Each dropped byte prints a line: keep that off the report. */
    fflush(stdout);
    // Keeps a second descriptor for the real standard output, to be put back after the loop.
    int saved = dup(1), devnull = open("/dev/null", O_WRONLY);
    if (dirty)
        dup2(devnull, 1);
    for (auto _ : state) {
        // Every pass starts from the same text; the copy is part of the measured time.
        memcpy(src.data(), arg.c_str(), arg.size() + 1);
        argfilter("bench", src.data(), dst.data());
        benchmark::DoNotOptimize(dst.data());
    }
    // Flush while descriptor 1 still points at /dev/null, or lines left in the buffer would come
    // out in the report.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(devnull);
    state.SetBytesProcessed(state.iterations() * state.range(0));
    state.SetLabel(dirty ? "one byte dropped" : "clean");
}
BENCHMARK(BM_argfilter)->Args({16, 0})->Args({256, 0})->Args({2048, 0})->Args({256, 1});

void BM_stringCat(benchmark::State &state)
{
    std::string piece(static_cast<size_t>(state.range(0)), 'p');
    const char *list[] = {"/opt/app/", "/", piece.c_str(), "qev.sig", nullptr};
    for (auto _ : state) {
        char *s = nullptr;
        // Each pass frees the string it was handed, so the figure includes the release of the
        // memory.
        stringCat("bench", &s, list, QEV_STRING_LIMIT);
        benchmark::DoNotOptimize(s);
        free(s);
    }
}
BENCHMARK(BM_stringCat)->Arg(8)->Arg(256)->Arg(2000);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Files first: rmdir removes only an empty directory.
    for (const std::string &f : created)
        (void)unlink(f.c_str()); /* a leftover in /tmp is no failure */
    // With nothing created, as when only BM_stringCat is selected, calling benchDir here would
    // make the directory just to remove it.
    if (!created.empty())
        (void)rmdir(benchDir().c_str());
    return 0;
}
