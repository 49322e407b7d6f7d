#include "files.h"

#include "origin.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <stdio.h>
#include <stdlib.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

// As root the chain starts only an installation whose directories from / on
// are root's and written by nobody else (sticky ones excepted): a test
// installation below any other directory would be refused.
static const char *untrustedAncestor(const std::string &dir)
{
    char *real = realpath(dir.c_str(), nullptr);
    if (real == nullptr)
        return "cannot be resolved";
    std::string path = real;
    free(real);
    // Checks dir and then each parent: /a/b, /a and finally the empty string, which stands for /.
    for (;;) {
        struct stat st;
        if (stat(path.empty() ? "/" : path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return "is no directory";
        // Bits 022 are write for group and others: mode 0775 is refused, while 1777 passes because
        // of its sticky bit.
        if (st.st_uid != 0 || ((st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0))
            return "is or lies below a directory that is not root's alone, where the chain refuses to start as root";
        if (path.empty())
            return nullptr;
        path.erase(path.rfind('/'));
    }
}

std::string tempBase()
{
    // The static runs the lambda once, so the base stays the same for the whole process and the
    // message is printed at most once.
    static const std::string base = [] {
        const char *env = getenv("TMPDIR");
        if (env == nullptr || *env == '\0')
            return std::string("/tmp");
        std::string dir = env;
        const char *why = nullptr;
        if (dir[0] != '/')
            why = "is not an absolute path";
        else if (dir.find(".so") != std::string::npos)
            why = "contains \".so\", which makes every file below it look like a shared object";
        else if (dir.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._-+") !=
                 std::string::npos)
            why = "holds a character other than letters, digits and /._-+ (the launchers refuse a space, "
                  "the tests quote paths for the shell)";
        else if (geteuid() == 0)
            why = untrustedAncestor(dir);
        if (why != nullptr) {
            fprintf(stderr, "tests: TMPDIR=%s %s; using /tmp\n", env, why);
            return std::string("/tmp");
        }
        while (dir.size() > 1 && dir.back() == '/')
            dir.pop_back();
        // A base of / becomes empty, so that appending /qevtest-XXXXXX gives no double slash.
        return dir == "/" ? std::string() : dir;
    }();
    return base;
}

TempDir::TempDir()
{
    // No dot: a random part starting "so" would put ".so" in every path below.
    std::string tmpl = tempBase() + "/qevtest-XXXXXX";
    if (mkdtemp(&tmpl[0]) == nullptr)
        throw std::runtime_error("cannot create a directory like " + tmpl + ": " + strerror(errno));
    (void)chmod(tmpl.c_str(), 0755);
    path_ = tmpl;
}

PrivateOpt::PrivateOpt()
{
    if (geteuid() != 0) {
        why_ = "needs root for a private mount namespace";
        return;
    }
    // Both descriptors are opened before unshare, while they still refer to the machine's
    // namespace and the old working directory.
    home_ = open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
    cwd_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (home_ < 0 || cwd_ < 0) {
        why_ = std::string("cannot keep the way back: ") + strerror(errno);
        return;
    }
    if (unshare(CLONE_NEWNS) != 0) {
        why_ = std::string("no private mount namespace here (unshare: ") + strerror(errno) + ")";
        return;
    }
    // Without MS_PRIVATE on the whole tree, a mount made here could propagate back to the
    // machine's namespace.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/opt", "tmpfs", 0, "size=16m,mode=0755") != 0)
        why_ = std::string("cannot put a tmpfs over /opt: ") + strerror(errno);
}

PrivateOpt::~PrivateOpt()
{
    // Back in the machine's namespace, the private one and its tmpfs vanish.
    if (home_ >= 0 && setns(home_, CLONE_NEWNS) != 0)
        perror("setns back to the machine's mount namespace");
    // setns moved the working directory to the root of the namespace, so the kept one is restored.
    if (cwd_ >= 0 && fchdir(cwd_) != 0)
        perror("fchdir back to the working directory");
    if (home_ >= 0)
        (void)close(home_);
    if (cwd_ >= 0)
        (void)close(cwd_);
}

// Removes everything below the open directory dirfd, however deep: relative
// names through openat keep every path short (tests build trees deeper than
// PATH_MAX, which nftw cannot walk).
static void removeBelow(int dirfd)
{
    // From here the stream owns dirfd and closedir closes it; only when fdopendir fails is it
    // closed by hand.
    DIR *d = fdopendir(dirfd);
    if (d == nullptr) {
        close(dirfd);
        return;
    }
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        if (unlinkat(dirfd, e->d_name, 0) == 0)
            continue;
        // A directory: make it searchable and writable, empty it, remove it.
        if (fchmodat(dirfd, e->d_name, 0700, 0) != 0) {
            // not ours to give back: the open below fails and it stays
        }
        // O_NOFOLLOW and O_DIRECTORY let the recursion enter real directories only, so nothing
        // outside the tree is emptied through a link.
        int sub = openat(dirfd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) {
            removeBelow(sub);
            (void)unlinkat(dirfd, e->d_name, AT_REMOVEDIR);
        }
    }
    closedir(d);
}

TempDir::~TempDir()
{
    (void)chmod(path_.c_str(), 0700);
    int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0)
        removeBelow(fd);
    (void)rmdir(path_.c_str());
}

void writeFile(const std::string &path, const std::string &content, unsigned mode)
{
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        if (!f)
            throw std::runtime_error("cannot write " + path);
        f << content;
    }
    chmod(path.c_str(), mode);
    // Every qev.sig a test writes carries the packager's signature, as a
    // packaged one does; a test of a missing or bad one changes it after.
    const std::string name = "qev.sig";
    if (path.size() >= name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0 &&
        (path.size() == name.size() || path[path.size() - name.size() - 1] == '/'))
        signSigFile(path);
}

std::string readFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool fileExists(const std::string &path)
{
    // lstat counts a dangling link as existing.
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

void makeDirs(const std::string &path, unsigned mode)
{
    // For /a/b this creates /a at pos 2 and /a/b at pos 4; starting at 1 skips the leading slash.
    // An empty path creates nothing.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            std::string prefix = path.substr(0, pos);
            if (mkdir(prefix.c_str(), mode) != 0 && !fileExists(prefix))
                throw std::runtime_error("cannot create " + prefix);
        }
    }
}

void copyFile(const std::string &from, const std::string &to, unsigned mode)
{
    writeFile(to, readFile(from), mode);
}

std::string unescaped(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    }
    return out;
}

std::string canonical(const std::string &path)
{
    return std::filesystem::canonical(path).string();
}

unsigned modeOf(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode) : 0;
}
