/* The launcher's mode selection over arbitrary invocation paths. */
#include <string.h>

#include <string>

#include "fuzz_support.h"
#include "launcher/mode.h"

// Predicts the mode from whether a slash stands 5, 4 or 12 bytes from the end, then holds
// selectmode to it.
int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string path(reinterpret_cast<const char *>(data), size);
    path.resize(strlen(path.c_str()));
    size_t len = path.size();
    int want = QEV_MODE_NONE;
    size_t cut = 0;
    // The first match wins: "//abc" has slashes at 0 and 1, so cut is 4 and the directory length
    // 1.
    if (len > 4 && path[len - 5] == '/')
        want = QEV_MODE_CMDLINE, cut = 4;
    else if (len > 3 && path[len - 4] == '/')
        want = QEV_MODE_GUI, cut = 3;
    else if (len > 11 && path[len - 12] == '/')
        want = QEV_MODE_REMOTE, cut = 11;

    // A marker value: with no mode selected, selectmode must leave it unwritten.
    size_t dirlen = 12345;
    int mode = selectmode(path.c_str(), &dirlen);
    if (mode != want)
        qevfuzzFail("mode differs from the slash positions");
    if (mode == QEV_MODE_NONE ? dirlen != 12345 : (dirlen != len - cut || path[dirlen - 1] != '/'))
        qevfuzzFail("directory part is not the path less its name, ending in /");
    if (selectmode(path.c_str(), nullptr) != want)
        qevfuzzFail("mode depends on the length pointer");
    return 0;
}
