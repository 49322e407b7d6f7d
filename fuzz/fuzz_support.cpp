#include "fuzz_support.h"

#include <stdio.h>
#include <stdlib.h>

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
