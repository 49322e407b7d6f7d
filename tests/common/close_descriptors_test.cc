/*
 * Checks which descriptors survive closeinheriteddescriptors. A child opens a chosen set, makes
 * the call and prints what is still open to standard error; the parent compares that text with the
 * expected set.
 */
#include "common/close_descriptors.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "child.h"

namespace {

// Every descriptor that is open, by number.
std::set<int> openDescriptors()
{
    // F_GETFD fails on a closed number and opens nothing itself, so the scan does not disturb the
    // result. The limit of 1100 must stay above the highest descriptor in the cases, 1000.
    std::set<int> fds;
    for (int fd = 0; fd < 1100; ++fd)
        if (fcntl(fd, F_GETFD) != -1)
            fds.insert(fd);
    return fds;
}

} // namespace

TEST(CloseInheritedDescriptors, KeepsTheStandardStreamsAndTheOneAsked)
{
    struct {
        const char *what;
        std::vector<int> open; // opened on /dev/null before the call
        int keep;
        std::set<int> left;
    } cases[] = {
        {"none kept", {3, 4, 9, 1000}, -1, {0, 1, 2}},
        {"one kept in the middle", {3, 7, 8, 9, 1000}, 8, {0, 1, 2, 8}},
        {"the lowest kept", {3, 4}, 3, {0, 1, 2, 3}},
        {"the highest kept", {3, 1000}, 1000, {0, 1, 2, 1000}},
        {"a standard stream as keep changes nothing", {3, 5}, 2, {0, 1, 2}},
        {"nothing open beyond the standard streams", {}, -1, {0, 1, 2}},
    };
    for (const auto &c : cases) {
        ChildResult r = runInChild([&c] {
            int devnull = open("/dev/null", O_RDWR);
            if (devnull < 0)
                _exit(10);
            for (int fd : c.open)
                if (fd != devnull && dup2(devnull, fd) != fd)
                    _exit(11);
            // open takes the lowest free number, which may itself be in the list: if it got 3 and
            // the case lists 3, it has to stay open.
            if (std::find(c.open.begin(), c.open.end(), devnull) == c.open.end())
                (void)close(devnull);
            closeinheriteddescriptors(c.keep);
            for (int fd : openDescriptors())
                fprintf(stderr, "%d ", fd);
        });
        EXPECT_EQ(r.exitStatus, 0) << c.what;
        std::string want;
        // Both sets iterate in ascending order, so the two texts can be compared directly.
        for (int fd : c.left)
            want += std::to_string(fd) + " ";
        EXPECT_EQ(r.err, want) << c.what;
    }
}
