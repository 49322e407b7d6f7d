/* What every fuzz target shares: the libFuzzer entry points, and a way to
 * watch a routine that ends the process without ending the fuzzer. */
#ifndef QEV_FUZZ_SUPPORT_H
#define QEV_FUZZ_SUPPORT_H

#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>

extern "C" {
int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
int LLVMFuzzerInitialize(int *argc, char ***argv);

/* The fuzz programs are linked with -Wl,--wrap=exit: while qevfuzz_exitjmp
 * is set, exit() jumps back to it with the status instead of ending. The
 * shipped routines are unchanged; only this link differs. */
extern jmp_buf *qevfuzz_exitjmp;
extern int qevfuzz_exitstatus;
[[noreturn]] void __wrap_exit(int status);
[[noreturn]] void __real_exit(int status);
}

/* A lowercase hex digit's value, written from the record format; 0 for any
 * other byte. */
inline int qevfuzzNibble(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return 0;
}

/* Runs body; -1 when it returned, else the status it tried to exit with.
 * body must own nothing that needs a destructor: the jump skips them. */
template <class Body> int qevfuzzCatchExit(Body body)
{
    jmp_buf here;
    if (setjmp(here) != 0) {
        qevfuzz_exitjmp = nullptr;
        return qevfuzz_exitstatus;
    }
    qevfuzz_exitjmp = &here;
    body();
    qevfuzz_exitjmp = nullptr;
    return -1;
}

/* A mkdtemp template in memory-backed /dev/shm when there is one: on a
 * disk file system every truncation and rename is a journal write, and the
 * fuzzer does millions of them. */
void qevfuzzScratchTemplate(char *out, size_t size, const char *name);

/* A failed property: report and abort so that libFuzzer keeps the input. */
[[noreturn]] void qevfuzzFail(const char *what);

#endif
