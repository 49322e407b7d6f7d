/* Replays a corpus without libFuzzer: every file named, or found in a
 * directory named, goes once through the target, in name order. */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_support.h"

// Weak, so a target without it still links; its address is then null, which main tests before the
// call.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

// Replaces what out held. fread returns 0 at the end of the file and on an error alike, and ferror
// tells them apart; after a read error, out keeps the part already read.
static bool readWhole(const std::string &path, std::vector<uint8_t> &out)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    out.clear();
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    bool ok = ferror(f) == 0;
    fclose(f);
    return ok;
}

static void collect(const std::string &path, std::vector<std::string> &files)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        fprintf(stderr, "replay: cannot stat %s\n", path.c_str());
        __real_exit(2);
    }
    if (!S_ISDIR(st.st_mode)) {
        files.push_back(path);
        return;
    }
    DIR *d = opendir(path.c_str());
    if (d == nullptr) {
        fprintf(stderr, "replay: cannot open %s\n", path.c_str());
        __real_exit(2);
    }
    std::vector<std::string> names;
    // Skipping names with a leading dot leaves out "." and "..", which would recurse without end,
    // and hidden files as well.
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            names.emplace_back(e->d_name);
    closedir(d);
    // readdir promises no order; sorting by bytes makes runs repeatable, with "10" before "9".
    std::sort(names.begin(), names.end());
    for (const std::string &n : names)
        collect(path + "/" + n, files);
}

int main(int argc, char **argv)
{
    // Comes before the paths are collected, since it gets argc and argv by address and may change
    // both.
    if (LLVMFuzzerInitialize != nullptr)
        LLVMFuzzerInitialize(&argc, &argv);
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i)
        collect(argv[i], files);
    // A corpus that yields no file is an error, so a run that tested nothing does not return 0.
    if (files.empty()) {
        fprintf(stderr, "replay: no inputs\n");
        return 2;
    }
    std::vector<uint8_t> data;
    for (const std::string &f : files) {
        if (!readWhole(f, data)) {
            fprintf(stderr, "replay: cannot read %s\n", f.c_str());
            return 2;
        }
        LLVMFuzzerTestOneInput(data.data(), data.size());
    }
    fflush(stdout);
    fprintf(stderr, "replay: %zu inputs, no failure\n", files.size());
    return 0;
}
