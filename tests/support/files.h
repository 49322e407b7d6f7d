// Temporary directories and small file helpers for the tests.
#ifndef QEV_TESTS_FILES_H
#define QEV_TESTS_FILES_H

#include <string>

// What owns something outside the process (a directory, a namespace) is
// never copied: the copy would give it back twice.
struct Unique {
    Unique() = default;
    Unique(const Unique &) = delete;
    Unique &operator=(const Unique &) = delete;
};

// A fresh directory below $TMPDIR, or /tmp when that is unset or unusable
// (mode 0755, so the test user can enter it), removed with everything below
// it when the object goes.
class TempDir : Unique {
public:
    TempDir();
    ~TempDir();
    const std::string &path() const { return path_; }
    // path() + "/" + rel
    std::string operator/(const std::string &rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

// The directory TempDir creates its directories in: $TMPDIR when it is an
// absolute path of letters, digits and /._-+ without ".so" (the launchers
// refuse a space in an installation's path, and ".so" in a path makes every
// file below it look like a shared object) and, as root, a directory the chain
// would start an installation below; otherwise /tmp, saying once on standard
// error why $TMPDIR was passed over.
std::string tempBase();

// A private mount namespace with an empty tmpfs over /opt, for a test that
// needs /opt/qev-remote: the test process enters it on construction and goes
// back to the machine's namespace (and working directory) when the object
// goes, so the machine's /opt is never written. Needs root; ok() is false,
// and why() says why, where it could not be had.
class PrivateOpt : Unique {
public:
    PrivateOpt();
    ~PrivateOpt();
    bool ok() const { return why_.empty(); }
    const std::string &why() const { return why_; }

private:
    int home_ = -1; // the namespace we came from
    int cwd_ = -1;
    std::string why_;
};

// A file named qev.sig gets its packager's signature beside it (origin.h).
void writeFile(const std::string &path, const std::string &content, unsigned mode = 0644);
std::string readFile(const std::string &path);
bool fileExists(const std::string &path);
// What lstat says of path: its type and permission bits; 0 when nothing is there.
unsigned modeOf(const std::string &path);
// The canonical path of an existing file or directory (throws otherwise).
std::string canonical(const std::string &path);
// mkdir -p
void makeDirs(const std::string &path, unsigned mode = 0755);
void copyFile(const std::string &from, const std::string &to, unsigned mode);
// The fixtures' record lines: "\n", "\t" and "\\" back to their bytes, any
// other escaped byte as itself.
std::string unescaped(const std::string &text);

#endif
