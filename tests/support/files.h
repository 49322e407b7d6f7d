// Temporary directories and small file helpers for the tests.
#ifndef QEV_TESTS_FILES_H
#define QEV_TESTS_FILES_H

#include <string>

// A fresh directory below /tmp (mode 0755, so the test user can enter it),
// removed with everything below it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    // path() + "/" + rel
    std::string operator/(const std::string &rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

void writeFile(const std::string &path, const std::string &content, unsigned mode = 0644);
std::string readFile(const std::string &path);
bool fileExists(const std::string &path);
// mkdir -p
void makeDirs(const std::string &path, unsigned mode = 0755);
void copyFile(const std::string &from, const std::string &to, unsigned mode);
// The fixtures' record lines: "\n", "\t" and "\\" back to their bytes, any
// other escaped byte as itself.
std::string unescaped(const std::string &text);

#endif
