// The trusted packager keys as a build setting: checked at configure time,
// said when there are none, and handed to the programs through the
// generated settings header.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files.h"
#include "packaging_support.h"

namespace {

// Runs a real configure of the source tree into build and returns its exit status and output. The
// keys travel in one argv element with no shell between, so the semicolon of a two-key list
// reaches CMake intact.
ChildResult configure(const std::string &build, const std::string &keys)
{
    ProgramRun run;
    run.argv = {QEV_CMAKE_COMMAND, "-S", QEV_SOURCE_DIR, "-B", build, "-DQEV_BUILD_TESTS=OFF",
                "-DQEV_TRUSTED_KEYS=" + keys};
    run.env = packagingEnv();
    // From here a relative build path would land below /.
    run.cwd = "/";
    return runProgram(run);
}

} // namespace

TEST(PackagingSettings, TrustedKeysAreCheckedAtConfigureTime)
{
    // Both keys are well formed. The failing rows each break one rule: 64 capitals keep the
    // length, and a.substr(1) keeps the case but has 63 digits.
    const std::string a(64, 'a'), b = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    const struct {
        const char *name;
        std::string keys;
        int status;
        std::string said, header; // in configure's output; in build_settings.h
    } rows[] = {
        {"none: nothing checked, and said", "", 0, "QEV_TRUSTED_KEYS is empty: this build trusts no packager key",
         "#define QEV_TRUSTED_KEY_COUNT 0\n#define QEV_TRUSTED_KEYS \"\"\n"},
        {"two keys for a roll-over", a + ";" + b, 0, "qev.sig signatures: 2 trusted packager key(s)",
         "#define QEV_TRUSTED_KEY_COUNT 2\n#define QEV_TRUSTED_KEYS \"" + a + b + "\"\n"},
        {"a key in capitals", std::string(64, 'A'), 1, "QEV_TRUSTED_KEYS: each key must be 64 lowercase", ""},
        {"a key one digit short", a.substr(1), 1, "QEV_TRUSTED_KEYS: each key must be 64 lowercase", ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        ChildResult r = configure(dir / "build", row.keys);
        // Folds CMake's nonzero codes into 1, since a row states only success or failure.
        EXPECT_EQ(r.exitStatus == 0 ? 0 : 1, row.status) << r.out << r.err;
        // CMake prints status messages on stdout but warnings and errors on stderr, so both are
        // searched.
        EXPECT_NE((r.out + r.err).find(row.said), std::string::npos) << r.out << r.err;
        if (!row.header.empty()) {
            EXPECT_NE(readFile(dir / "build/generated/build_settings.h").find(row.header), std::string::npos);
        }
    }
}
