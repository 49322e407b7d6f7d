// Small helpers shared by the tests of the shared routines.
#ifndef QEV_TESTS_COMMON_TEST_UTIL_H
#define QEV_TESTS_COMMON_TEST_UTIL_H

#include <stdio.h>
#include <stdlib.h>

#include <stdexcept>
#include <string>

#include "common/globals.h"
#include "common/sigtable.h"

// Turns status updates on into a fresh file at path (in a child: the parent
// reads the file after the child has ended).
inline void useStatusFile(const std::string &path)
{
    statusFile = fopen(path.c_str(), "w+");
    if (statusFile == nullptr)
        throw std::runtime_error("cannot open status file " + path);
    updatestatus = 1;
}

// Back to the state every program starts in.
inline void resetGlobals()
{
    if (statusFile != nullptr)
        fclose(statusFile);
    statusFile = nullptr;
    updatestatus = 0;
    debugEnabled = 0;
    isremote = 0;
    myResolvedPath = nullptr;
}

// The programs never free the table; the tests do, so that a load in the
// test process itself leaves nothing behind.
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
