// A program of the tests' own that uses libqev.so the way the wrapper does:
//   runperl_host N ENV1 .. ENVN ARG0 ARG1 ...
// calls RunPerl with the N environment entries and the arguments from ARG0
// on, prints "RunPerl returned <status>", and exits 99 when the library
// changed either vector or left the process environment switched or
// unreadable. With HOST_COPY_VECTORS in its own environment it hands RunPerl
// copies of those strings, as the wrapper does, so that an assigned $0 may
// take the space of its command line and environment.
// It stands in for the wrapper's start-up sweep, without which RunPerl runs
// nothing: silently; built with QEV_HOST_SWEEP it prints "sweep <dir>" and,
// when the host's HOST_SWEEP_FAIL is set, ends the process with status 1 as
// the real sweep does on an unsigned file; built with QEV_HOST_NO_SWEEP it
// has none. With HOST_HEAP it prints how much the heap holds before and
// after the call ("heap unknown" where a sanitizer's allocator takes the C
// library's place).
#include "libqev/runperl.h"

#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#ifndef QEV_HOST_NO_SWEEP
extern "C" int sweepStartupModules(const char *dir);
int sweepStartupModules(const char *dir)
{
#ifdef QEV_HOST_SWEEP
    printf("sweep %s\n", dir);
    if (getenv("HOST_SWEEP_FAIL") != nullptr) {
        printf("sweep failed\n");
        exit(1);
    }
#else
    (void)dir;
#endif
    return 0;
}
#endif

static size_t heapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return 0;
#else
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: runperl_host N ENV... ARG...\n");
        return 98;
    }
    int nenv = atoi(argv[1]);
    if (nenv < 0 || 2 + nenv > argc) {
        fprintf(stderr, "runperl_host: bad environment count\n");
        return 98;
    }
    std::vector<char *> env(argv + 2, argv + 2 + nenv);
    std::vector<char *> args(argv + 2 + nenv, argv + argc);
    std::vector<std::string> copies;
    if (getenv("HOST_COPY_VECTORS") != nullptr) {
        copies.reserve(env.size() + args.size()); // their strings must not move
        for (std::vector<char *> *v : {&env, &args})
            for (char *&s : *v) {
                copies.emplace_back(s);
                s = copies.back().data();
            }
    }
    env.push_back(nullptr);
    args.push_back(nullptr);

    // What the vectors hold before the call, to see that they come back intact.
    std::vector<std::string> envBefore(env.begin(), env.end() - 1);
    std::vector<std::string> argsBefore(args.begin(), args.end() - 1);
    std::vector<char *> envPtrs = env, argPtrs = args;
    char **hostEnviron = environ;
    std::vector<std::string> hostEnvBefore;
    for (char **e = environ; *e != nullptr; e++)
        hostEnvBefore.emplace_back(*e);

    fflush(stdout);
    const size_t heapBefore = heapInUse();
    int status = RunPerl(static_cast<int>(args.size() - 1), args.data(), env.data());
    printf("RunPerl returned %d\n", status);
    if (getenv("HOST_HEAP") != nullptr) {
        const size_t heapAfter = heapInUse();
        if (heapBefore == 0 && heapAfter == 0)
            printf("heap unknown\n");
        else
            printf("heap before %zu after %zu\n", heapBefore, heapAfter);
    }
    fflush(stdout);

    // With copies, environ may come back as a copy of its own, but never
    // pointing where $0 went.
    bool intact = (environ == hostEnviron || !copies.empty()) && env == envPtrs && args == argPtrs;
    size_t n = 0;
    for (char **e = environ; intact && *e != nullptr; e++, n++)
        intact = n < hostEnvBefore.size() && hostEnvBefore[n] == *e;
    intact = intact && n == hostEnvBefore.size();
    for (size_t i = 0; intact && i < hostEnvBefore.size(); i++) {
        const std::string &var = hostEnvBefore[i];
        size_t eq = var.find('=');
        const char *value = getenv(var.substr(0, eq).c_str());
        intact = eq != std::string::npos && value != nullptr && var.compare(eq + 1, std::string::npos, value) == 0;
    }
    for (size_t i = 0; intact && i < envBefore.size(); i++)
        intact = envBefore[i] == env[i];
    for (size_t i = 0; intact && i < argsBefore.size(); i++)
        intact = argsBefore[i] == args[i];
    if (!intact) {
        fprintf(stderr, "runperl_host: RunPerl changed the caller's vectors or environ\n");
        return 99;
    }
    return 0;
}
