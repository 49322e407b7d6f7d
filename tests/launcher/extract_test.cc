#include "launcher/extract.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "files.h"

namespace {

TEST(FindTool, FixedSystemDirectoriesComeBeforeTheInheritedPath)
{
    TempDir dir;
    writeFile(dir / "gzip", "#!/bin/sh\n", 0755);
    writeFile(dir / "onlyhere", "#!/bin/sh\n", 0755);
    writeFile(dir / "notexec", "#!/bin/sh\n", 0644);
    makeDirs(dir / "sub");
    writeFile(dir / "sub/onlyhere", "#!/bin/sh\n", 0755);
    makeDirs(dir / "adir/onlyhere");
    struct {
        const char *name;
        std::string inherited;
        std::string found; // "" for none
    } cases[] = {
        {"sh", dir.path(), "/bin/sh"},                                  // the system's first
        {"gzip", dir.path() + ":/usr/bin", "/bin/gzip"},               // a planted gzip loses
        {"onlyhere", "/nowhere::" + dir.path(), dir / "onlyhere"},      // the inherited PATH after them
        {"onlyhere", dir / "adir" + ":" + dir / "sub", dir / "sub/onlyhere"}, // directories are no programs
        {"notexec", dir.path(), ""},                                    // nor files without x
        {"onlyhere", "sub:.:", ""},                                     // relative entries never count
        {"onlyhere", "", ""},
    };
    for (const auto &c : cases) {
        char *got = findtool(c.name, c.inherited.empty() ? nullptr : c.inherited.c_str());
        if (std::string(c.name) == "gzip" && got != nullptr && std::string(got) == "/usr/bin/gzip")
            EXPECT_EQ(access("/bin/gzip", X_OK), -1) << "/usr/bin/gzip only where /bin has none";
        else
            EXPECT_EQ(got != nullptr ? std::string(got) : "", c.found) << c.name << " in " << c.inherited;
        free(got);
    }
}

} // namespace
