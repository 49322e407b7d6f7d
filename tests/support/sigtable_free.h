// The programs never free the signature table; the tests do, so that a load
// in the test process itself leaves nothing behind.
#ifndef QEV_TESTS_SIGTABLE_FREE_H
#define QEV_TESTS_SIGTABLE_FREE_H

#include <stdlib.h>

#include "common/sigtable.h"

inline void freeSigTable()
{
    for (SigEntry *&head : qevsigtable) {
        while (head != nullptr) {
            SigEntry *next = head->next;
            free(head);
            head = next;
        }
    }
}

#endif
