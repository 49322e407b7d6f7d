/* The remote launcher's search for gzip and tar over arbitrary PATH values:
 * whatever the caller's PATH, the system's own program wins, and nothing
 * found is ever relative or anything but an executable regular file. */
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fuzz_support.h"
#include "launcher/extract.h"
#include "split_input.h"

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> parts = splitInput(data, size);
    const std::string name = parts[0];
    const std::string path = parts.size() > 1 ? parts[1] : "";
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return 0; /* the launcher asks only for plain names */

    char *sh = findtool("sh", path.c_str());
    if (sh == nullptr || std::string(sh) != "/bin/sh")
        qevfuzzFail("the caller's PATH displaced /bin/sh");
    free(sh);

    char *found = findtool(name.c_str(), parts.size() > 1 ? path.c_str() : nullptr);
    if (found != nullptr) {
        const std::string f = found;
        struct stat st;
        if (f[0] != '/')
            qevfuzzFail("a relative program was found");
        if (f.size() <= name.size() || f.compare(f.size() - name.size() - 1, std::string::npos, "/" + name) != 0)
            qevfuzzFail("the program found has another name");
        if (stat(found, &st) != 0 || !S_ISREG(st.st_mode) || access(found, X_OK) != 0)
            qevfuzzFail("what was found is no executable regular file");
    }
    free(found);
    return 0;
}
