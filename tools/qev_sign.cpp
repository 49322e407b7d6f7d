/* qev-sign: the packager's side of qev.sig. Writes one record per file that
 * the wrapper's sweeps verify, or checks a tree against a signature file. The selection, the key and the signature are the programs'
 * own routines, so what is signed here is exactly what they verify. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "build_settings.h"
#include "common/filesig.h"
#include "common/hex.h"
#include "common/parallel_sweep.h"
#include "common/sig_origin.h"
#include "common/sigtable.h"
#include "common/sweep_select.h"
#include "tools/packager_key.h"

#define TAG "qev-sign"

static const char usagetext[] =
    "Usage: qev-sign [-o FILE [-k KEY]] PATH...\n"
    "       qev-sign --verify SIGFILE PATH...\n"
    "       qev-sign -k KEY --sign FILE...\n"
    "       qev-sign --make-key PREFIX\n"
    "       qev-sign --help | -h | --version\n"
    "\n"
    "Writes the signature file qev.sig of a QEV installation: one record, 64\n"
    "lowercase hexadecimal digits and a line feed, per file; a record is the\n"
    "HMAC-SHA3-256 of the file's content under the installation key of this\n"
    "build.\n"
    "\n"
    "A PATH that is a file is signed as it is. A PATH that is a directory is\n"
    "walked without following symbolic links, on whatever file systems its\n"
    "files lie, and every regular file below it is signed, whatever its name,\n"
    "as the wrapper's start-up sweep verifies every file below bin/ (a superset\n"
    "of what the plain-Perl sweep verifies). A symbolic link is signed as the\n"
    "file it points to (one to a directory is passed over, one that leads\n"
    "nowhere is an error); a FIFO, a device or a socket is an error. Records\n"
    "are in the byte order of the file paths, so an unchanged tree gives the\n"
    "same signature file.\n"
    "\n"
    "  -o FILE           write to FILE instead of standard output: a new file\n"
    "                    beside it, renamed over it only when every file was\n"
    "                    signed; FILE must be a regular file or not exist\n"
    "  -k, --key KEY     with -o: sign FILE's exact bytes with the packager's\n"
    "                    private key KEY (\"-\": standard input) into\n"
    "                    FILE.ed25519, which the programs check against the\n"
    "                    build's trusted public keys\n"
    "  --sign            with -k: sign each FILE's exact bytes (a qev.sig made\n"
    "                    or joined before) into FILE.ed25519\n"
    "  --make-key PREFIX make a packager key pair: PREFIX.key, the private key\n"
    "                    (mode 0600; keep it off every host), and PREFIX.pub,\n"
    "                    the public key a build trusts (QEV_TRUSTED_KEYS)\n"
    "  --verify SIGFILE  list, one path a line, every file whose signature is\n"
    "                    not in SIGFILE; in a build that trusts packager keys,\n"
    "                    SIGFILE.ed25519 must be a trusted key's signature\n"
    "  --help, -h        show this text\n"
    "  --version         show the version and the fingerprint of this build's\n"
    "                    installation key and token template\n"
    "\n"
    "Exit status: 0 done (with --verify: every file is listed); 1 a path or\n"
    "file cannot be read or written, or with --verify a file is not listed;\n"
    "2 bad arguments.\n";

/* The fingerprint tells builds apart; it reveals nothing of the key. */
static const char versiontext[] =
    "qev-sign " QEV_PROJECT_VERSION " (build fingerprint " QEV_BUILD_FINGERPRINT ")\n"
#if QEV_TRUSTED_KEY_COUNT > 0
    "qev.sig signatures: checked against the build's trusted packager keys\n";
#else
    "qev.sig signatures: not checked: this build trusts no packager key (unsigned)\n";
#endif

struct Candidate {
    std::string path;
    bool named; /* given on the command line: signed without selection */
    bool link;  /* a symbolic link met in a walk: examined through its target */
};

/* The walk's callback has no argument of its own for these. */
static std::vector<Candidate> *walkfiles;
static int walkfailed;

[[noreturn]] static void usagedie(const std::string &why)
{
    fprintf(stderr, "qev-sign: %s\nTry 'qev-sign --help' for more information.\n", why.c_str());
    exit(2);
}

static void cannotread(const char *path, int err)
{
    fprintf(stderr, "qev-sign: cannot read %s: %s\n", path, strerror(err));
}

static int walkentry(const char *path, const struct stat *sb, int type, struct FTW *ftw)
{
    (void)ftw;
    switch (type) {
    case FTW_F:
        if (S_ISREG(sb->st_mode)) {
            walkfiles->push_back(Candidate{path, false, false});
        } else {
            /* The sweep would open it (a FIFO would block it); it cannot be signed. */
            fprintf(stderr, "qev-sign: %s: not a regular file, but the sweep would verify it\n", path);
            walkfailed = 1;
        }
        break;
    case FTW_DNR: {
        DIR *d = opendir(path); /* only to learn why it failed */
        int err = d == nullptr ? errno : EACCES;
        if (d != nullptr)
            (void)closedir(d); /* only read */
        fprintf(stderr, "qev-sign: cannot read directory %s: %s\n", path, strerror(err));
        walkfailed = 1;
        break;
    }
    case FTW_NS:
        fprintf(stderr, "qev-sign: cannot examine %s\n", path);
        walkfailed = 1;
        break;
    case FTW_SL:
    case FTW_SLN: {
        /* The sweep verifies a link through its target, so sign that; one
         * to a directory leads to files the walk signs or the sweep refuses. */
        struct stat target;
        if (stat(path, &target) != 0) {
            cannotread(path, errno);
            walkfailed = 1;
        } else if (!S_ISDIR(target.st_mode)) {
            walkfiles->push_back(Candidate{path, false, true});
        }
        break;
    }
    default: /* directories */
        break;
    }
    return 0;
}

/* Adds the files of one command-line PATH; 0 when it cannot be read. */
static int collect(const char *path, std::vector<Candidate> &files)
{
    struct stat st;
    if (stat(path, &st) != 0) {
        cannotread(path, errno);
        return 0;
    }
    if (S_ISREG(st.st_mode)) {
        files.push_back(Candidate{path, true, false});
        return 1;
    }
    if (!S_ISDIR(st.st_mode)) {
        fprintf(stderr, "qev-sign: %s: not a regular file or directory\n", path);
        return 0;
    }
    /* A link named on the command line is followed; the walk enters none. */
    std::string root = path;
    struct stat lst;
    if (lstat(path, &lst) == 0 && S_ISLNK(lst.st_mode)) {
        char resolved[PATH_MAX];
        if (realpath(path, resolved) == nullptr) {
            cannotread(path, errno);
            return 0;
        }
        root = resolved;
    }
    walkfiles = &files;
    walkfailed = 0;
    /* Every file system below the root, as the sweep examines them all. */
    int walked = nftw(root.c_str(), walkentry, 30, FTW_PHYS);
    int walkerrno = errno;
    walkfiles = nullptr; /* the caller's vector: only for the walk */
    if (walked != 0) {
        cannotread(root.c_str(), walkerrno);
        return 0;
    }
    return !walkfailed;
}

/* Signs every candidate on all cores with the sweep's engine; 0 when one
 * of them failed, each failure told. */
static int signall(std::vector<SweepItem> &jobs)
{
    char keytext[sizeof QEV_INSTALL_KEY];
    deobfuscatekey(QEV_INSTALL_KEY, keytext);
    (void)sweepitems(jobs.data(), jobs.size(), keytext, 0, 0);
    explicit_bzero(keytext, sizeof keytext);

    int ok = 1;
    for (const SweepItem &j : jobs) {
        if (!sweepitemfailed(&j))
            continue;
        ok = 0;
        if (j.selection == QEV_SWEEP_OPEN_FAILED && j.err == EINVAL) {
            fprintf(stderr, "qev-sign: %s: not a regular file, but the sweep would verify it\n", j.path);
        } else if (j.selection != QEV_SWEEP_VERIFY) {
            cannotread(j.path, j.err != 0 ? j.err : EIO);
        } else {
            /* The signature routine's own report; it ends here unless the
             * HMAC could not be set up. */
            (void)reportsignfailure(TAG, j.path, j.sign, j.detail);
            fprintf(stderr, "qev-sign: cannot sign %s\n", j.path);
        }
    }
    return ok;
}

static void hexrecord(const unsigned char *sig, char *rec)
{
    hexencode(sig, QEV_DIGEST_LEN, rec);
    rec[2 * QEV_DIGEST_LEN] = '\n';
}

static int selected(const SweepItem &j)
{
    return j.selection == QEV_SWEEP_VERIFY;
}

static std::string records(const std::vector<SweepItem> &jobs)
{
    std::string text;
    char rec[QEV_SIG_RECORD_LEN];
    for (const SweepItem &j : jobs) {
        if (!selected(j))
            continue;
        hexrecord(j.sig, rec);
        text.append(rec, sizeof rec);
    }
    return text;
}

/* 1 when outpath may be replaced: a regular file, or nothing there. A
 * device, a FIFO, a link or a directory is refused, never written over. */
static int replaceable(const char *outpath)
{
    struct stat st;
    if (lstat(outpath, &st) != 0) {
        if (errno == ENOENT)
            return 1;
        fprintf(stderr, "qev-sign: cannot examine %s: %s\n", outpath, strerror(errno));
        return 0;
    }
    if (S_ISREG(st.st_mode))
        return 1;
    fprintf(stderr, "qev-sign: %s is not a regular file; it is left as it is\n", outpath);
    return 0;
}

/* Replaces outpath only with a complete file: a failed run leaves it as it
 * was. The file is first written under a temporary name, its name then
 * kept in *tmpname for the caller's rename. */
static int writetemporary(const char *outpath, const std::string &text, std::string *tmpname)
{
    std::string dir = outpath;
    size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
    std::string tmp = dir + "/.qev-sign.XXXXXX";
    int fd = mkstemp(&tmp[0]);
    if (fd < 0) {
        fprintf(stderr, "qev-sign: cannot create a file in %s: %s\n", dir.c_str(), strerror(errno));
        return 0;
    }
    mode_t mask = umask(0);
    umask(mask);
    FILE *f = fdopen(fd, "w");
    int ok = f != nullptr && fchmod(fd, 0666 & ~mask) == 0 &&
             fwrite(text.data(), 1, text.size(), f) == text.size() && fflush(f) == 0 && fsync(fd) == 0;
    int err = errno;
    if (f != nullptr) {
        if (fclose(f) != 0 && ok) {
            ok = 0;
            err = errno;
        }
    } else {
        (void)close(fd); /* already failing; the file is removed below */
    }
    if (!ok) {
        (void)unlink(tmp.c_str()); /* best effort: the target is untouched either way */
        fprintf(stderr, "qev-sign: cannot write %s: %s\n", outpath, strerror(err));
        return 0;
    }
    *tmpname = tmp;
    return 1;
}

static int renameinto(const std::string &tmp, const std::string &path)
{
    /* Looked at again just before: the rename replaces whatever is there. */
    if (!replaceable(path.c_str())) {
        (void)unlink(tmp.c_str()); /* best effort: the target is untouched either way */
        return 0;
    }
    if (rename(tmp.c_str(), path.c_str()) == 0)
        return 1;
    fprintf(stderr, "qev-sign: cannot write %s: %s\n", path.c_str(), strerror(errno));
    (void)unlink(tmp.c_str()); /* best effort: the target is untouched */
    return 0;
}

/* outpath, and with a key its detached signature over the same bytes. */
static int writeoutput(const char *outpath, const std::string &text, const unsigned char *seed)
{
    std::string sigtmp, tmp;
    std::string sigpath = std::string(outpath) + QEV_ORIGIN_SUFFIX;
    if (seed != nullptr) {
        char sig[QEV_ORIGIN_TEXT_LEN];
        signorigin(seed, reinterpret_cast<const unsigned char *>(text.data()), text.size(), sig);
        if (!writetemporary(sigpath.c_str(), std::string(sig, sizeof sig), &sigtmp))
            return 0;
    }
    if (!writetemporary(outpath, text, &tmp)) {
        if (!sigtmp.empty())
            (void)unlink(sigtmp.c_str()); /* best effort: nothing was replaced */
        return 0;
    }
    /* The records first: a signature always follows its own qev.sig. */
    if (!renameinto(tmp, outpath)) {
        if (!sigtmp.empty())
            (void)unlink(sigtmp.c_str()); /* best effort: nothing was replaced */
        return 0;
    }
    return sigtmp.empty() || renameinto(sigtmp, sigpath);
}

/* A signature file the programs would load, in the exact form this tool writes. */
static int checksigfile(const char *path)
{
    FILE *f = fopen(path, "rbe");
    if (f == nullptr) {
        fprintf(stderr, "qev-sign: cannot read signature file %s: %s\n", path, strerror(errno));
        return 0;
    }
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        fprintf(stderr, "qev-sign: signature file %s is not a regular file\n", path);
        (void)fclose(f); /* only read */
        return 0;
    }
    unsigned char rec[QEV_SIG_RECORD_LEN];
    size_t n;
    long number = 0;
    int ok = 1;
    while (ok && (n = fread(rec, 1, sizeof rec, f)) > 0) {
        ++number;
        if (n != sizeof rec) {
            fprintf(stderr,
                    "qev-sign: signature file %s: record %ld is short (%zu bytes; a record is 64 hexadecimal "
                    "digits and a line feed)\n",
                    path, number, n);
            ok = 0;
            break;
        }
        for (int i = 0; i < 64 && ok; ++i)
            if (!((rec[i] >= '0' && rec[i] <= '9') || (rec[i] >= 'a' && rec[i] <= 'f')))
                ok = 0;
        if (!ok || rec[64] != '\n') {
            fprintf(stderr,
                    "qev-sign: signature file %s: record %ld is not 64 lowercase hexadecimal digits and a "
                    "line feed\n",
                    path, number);
            ok = 0;
        }
    }
    if (ok && ferror(f)) {
        fprintf(stderr, "qev-sign: cannot read signature file %s: %s\n", path, strerror(errno));
        ok = 0;
    }
    (void)fclose(f); /* only read */
    return ok;
}

/* The private key, with a warning when this build would not trust what it signs. */
static int loadkey(const char *path, unsigned char *seed)
{
    char why[PATH_MAX + 128];
    if (!readprivatekey(path, seed, why, sizeof why)) {
        fprintf(stderr, "qev-sign: %s\n", why);
        return 0;
    }
    char pub[QEV_PUBLIC_KEY_HEX + 1];
    publickeytext(seed, pub);
    const char *keys = QEV_TRUSTED_KEYS;
    int trusted = 0;
    /* Walked by its text: a count of 0 would make the loop's test constant. */
    for (const char *k = keys; *k != '\0'; k += QEV_PUBLIC_KEY_HEX)
        trusted |= memcmp(k, pub, QEV_PUBLIC_KEY_HEX) == 0;
    if (!trusted)
        fprintf(stderr, "qev-sign: warning: this build does not trust the key %s signs with (public key %s)\n",
                path, pub);
    return 1;
}

/* The whole of a file, read once. */
static int readall(const char *path, std::string *into)
{
    FILE *f = fopen(path, "rbe");
    if (f == nullptr) {
        fprintf(stderr, "qev-sign: cannot read %s: %s\n", path, strerror(errno));
        return 0;
    }
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        into->append(buf, n);
    int failed = ferror(f);
    (void)fclose(f); /* only read */
    if (failed)
        fprintf(stderr, "qev-sign: cannot read %s\n", path);
    return !failed;
}

/* path's detached signature beside it, over the bytes as read here. */
static int signfile(const char *path, const unsigned char *seed)
{
    std::string data;
    if (!readall(path, &data))
        return 0;
    char sig[QEV_ORIGIN_TEXT_LEN];
    signorigin(seed, reinterpret_cast<const unsigned char *>(data.data()), data.size(), sig);
    std::string sigpath = std::string(path) + QEV_ORIGIN_SUFFIX;
    std::string tmp;
    return writetemporary(sigpath.c_str(), std::string(sig, sizeof sig), &tmp) && renameinto(tmp, sigpath);
}

/* In a build that trusts packager keys, sigfile's detached signature. */
static int checkorigin(const char *sigfile)
{
    if (QEV_TRUSTED_KEY_COUNT == 0)
        return 1;
    std::string data, sig;
    std::string sigpath = std::string(sigfile) + QEV_ORIGIN_SUFFIX;
    if (!readall(sigfile, &data) || !readall(sigpath.c_str(), &sig))
        return 0;
    int result = originmatches(reinterpret_cast<const unsigned char *>(data.data()), data.size(), sig.data(),
                               sig.size(), QEV_TRUSTED_KEYS, QEV_TRUSTED_KEY_COUNT);
    if (result == QEV_ORIGIN_OK)
        return 1;
    fprintf(stderr, "qev-sign: %s: %s\n", sigpath.c_str(),
            result == QEV_ORIGIN_MALFORMED ? "not a signature file (1 to 4 lines of 128 hexadecimal digits)"
                                           : "not a trusted packager key's signature of this qev.sig");
    return 0;
}

int main(int argc, char **argv)
{
    const char *outpath = nullptr;
    const char *sigfile = nullptr;
    const char *keyfile = nullptr;
    const char *makekey = nullptr;
    int signfiles = 0;
    int i = 1;
    for (; i < argc; ++i) {
        const char *a = argv[i];
        if (strcmp(a, "--") == 0) {
            ++i;
            break;
        }
        if (a[0] != '-' || a[1] == '\0')
            break;
        if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
            fputs(usagetext, stdout);
            return fflush(stdout) == 0 ? 0 : 1;
        }
        if (strcmp(a, "--sign") == 0) {
            signfiles = 1;
            continue;
        }
        if (strcmp(a, "--version") == 0) {
            fputs(versiontext, stdout);
            return fflush(stdout) == 0 ? 0 : 1;
        }
        if (strcmp(a, "-o") == 0 || strcmp(a, "--verify") == 0 || strcmp(a, "-k") == 0 ||
            strcmp(a, "--key") == 0 || strcmp(a, "--make-key") == 0) {
            if (i + 1 >= argc)
                usagedie(std::string("option ") + a + " needs a file name");
            const char *&target = a[1] == 'o'                       ? outpath
                                  : a[1] == 'k' || a[2] == 'k'      ? keyfile
                                  : strcmp(a, "--make-key") == 0 ? makekey
                                                                    : sigfile;
            if (target != nullptr)
                usagedie(std::string("option ") + a + " given twice");
            target = argv[++i];
            if (target[0] == '\0')
                usagedie(std::string("option ") + a + " needs a file name, not an empty one");
            continue;
        }
        usagedie(std::string("unknown option ") + a);
    }
    if (makekey != nullptr) {
        if (outpath != nullptr || sigfile != nullptr || keyfile != nullptr || i < argc)
            usagedie("--make-key takes no other option and no PATH");
        char why[PATH_MAX + 128];
        if (!makekeypair(makekey, why, sizeof why)) {
            fprintf(stderr, "qev-sign: %s\n", why);
            return 1;
        }
        printf("qev-sign: made %s.key (private: keep it off every host) and %s.pub\n", makekey, makekey);
        return fflush(stdout) == 0 ? 0 : 1;
    }
    if (signfiles) {
        if (keyfile == nullptr || outpath != nullptr || sigfile != nullptr)
            usagedie("--sign needs -k and takes neither -o nor --verify");
        if (i >= argc)
            usagedie("no FILE to sign");
        unsigned char fileseed[QEV_SEED_LEN];
        if (!loadkey(keyfile, fileseed))
            return 1;
        int ok = 1;
        for (; i < argc && ok; ++i)
            ok = signfile(argv[i], fileseed);
        explicit_bzero(fileseed, sizeof fileseed);
        return ok ? 0 : 1;
    }
    if (outpath != nullptr && sigfile != nullptr)
        usagedie("-o and --verify cannot be used together");
    if (keyfile != nullptr && outpath == nullptr)
        usagedie("-k needs -o: the signature is written beside the file");
    if (i >= argc)
        usagedie("no PATH to sign");

    /* Records and listings go to the real standard output; anything the shared
     * routines print goes to standard error, so it never lands in a qev.sig. */
    int outfd = dup(STDOUT_FILENO);
    FILE *out = outfd >= 0 ? fdopen(outfd, "w") : nullptr;
    if (out == nullptr || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        fprintf(stderr, "qev-sign: cannot set up standard output: %s\n", strerror(errno));
        return 1;
    }

    if (sigfile != nullptr && (!checksigfile(sigfile) || !checkorigin(sigfile)))
        return 1;
    unsigned char seed[QEV_SEED_LEN];
    if (keyfile != nullptr && !loadkey(keyfile, seed))
        return 1;
    if (outpath != nullptr && !replaceable(outpath))
        return 1;

    std::vector<Candidate> files;
    int ok = 1;
    for (; i < argc; ++i)
        ok &= collect(argv[i], files);
    if (!ok)
        return 1;

    std::sort(files.begin(), files.end(), [](const Candidate &a, const Candidate &b) {
        return a.path < b.path || (a.path == b.path && a.named && !b.named);
    });
    std::vector<SweepItem> jobs;
    for (const Candidate &c : files) {
        if (!jobs.empty() && jobs.back().path == c.path) /* the same path given twice: once */
            continue;
        SweepItem j = {};
        j.path = c.path.c_str(); /* files outlives jobs */
        /* Whatever their names: a link through its target, a walked file never through a link. */
        j.kind = c.named || c.link ? QEV_ITEM_NAMED : QEV_ITEM_EVERY;
        jobs.push_back(j);
    }
    if (!signall(jobs))
        return 1;

    if (sigfile != nullptr) {
        (void)initsigtablenix(TAG, sigfile); /* returns only when loaded */
        size_t missing = 0, checked = 0;
        for (const SweepItem &j : jobs) {
            if (!selected(j))
                continue;
            ++checked;
            if (!sigtablelists(j.sig)) {
                fprintf(out, "%s\n", j.path);
                ++missing;
            }
        }
        if (fflush(out) != 0) {
            fprintf(stderr, "qev-sign: cannot write the listing: %s\n", strerror(errno));
            return 1;
        }
        if (missing != 0)
            fprintf(stderr, "qev-sign: %zu of %zu files not listed in %s\n", missing, checked, sigfile);
        if (missing != 0 && missing == checked)
            fprintf(stderr,
                    "qev-sign: none of the files matches: %s was probably signed by another build "
                    "(this qev-sign has build fingerprint " QEV_BUILD_FINGERPRINT ")\n",
                    sigfile);
        return missing != 0 ? 1 : 0;
    }

    size_t count = static_cast<size_t>(std::count_if(jobs.begin(), jobs.end(), selected));
    if (count == 0)
        fprintf(stderr, "qev-sign: warning: no file to sign; the signature file is empty\n");
    std::string text = records(jobs);
    if (outpath != nullptr) {
        int written = writeoutput(outpath, text, keyfile != nullptr ? seed : nullptr);
        explicit_bzero(seed, sizeof seed);
        return written ? 0 : 1;
    }
    if (fwrite(text.data(), 1, text.size(), out) != text.size() || fflush(out) != 0) {
        fprintf(stderr, "qev-sign: cannot write to standard output: %s\n", strerror(errno));
        return 1;
    }
    return 0;
}
