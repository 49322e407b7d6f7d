/*
 * Turns exit into a jump back to the catching caller while one is waiting, aborts on a failed
 * property, and builds scratch templates.
 */
#include "fuzz_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

jmp_buf *qevfuzz_exitjmp = nullptr;
int qevfuzz_exitstatus = 0;

void __wrap_exit(int status)
{
    if (qevfuzz_exitjmp != nullptr) {
        qevfuzz_exitstatus = status;
        longjmp(*qevfuzz_exitjmp, 1);
    }
    __real_exit(status);
}

void qevfuzzFail(const char *what)
{
    fprintf(stderr, "fuzz property failed: %s\n", what);
    abort();
}

void qevfuzzScratchTemplate(char *out, size_t size, const char *name)
{
    struct stat st;
    // Falls back to /tmp when /dev/shm is missing or no directory.
    const char *base = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
    snprintf(out, size, "%s/%s", base, name);
}
