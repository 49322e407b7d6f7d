// Small helpers shared by the tests of the shared routines.
#ifndef QEV_TESTS_COMMON_TEST_UTIL_H
#define QEV_TESTS_COMMON_TEST_UTIL_H

#include <stdio.h>
#include <stdlib.h>

#include <stdexcept>
#include <string>

#include "common/globals.h"
#include "common/sigtable.h"
#include "sigtable_free.h"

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

#endif
