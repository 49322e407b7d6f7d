/* The plain-Perl sweep against Nettle's HMAC of the same bytes held in
 * memory (no walk, no open, no read: what the dependency alone can do), the
 * same for libtomcrypt (which the programs used before), and
 * against OpenSSL over the same files (qev_bench_openssl_hmac, as openssl dgst
 * -hmac but with the key on its standard input), side by side in rounds.
 *
 *   qev_bench_sweep --sig QEV.SIG [--rounds N] [--openssl HMAC-PROGRAM] ROOT...
 *   qev_bench_sweep --write-sig QEV.SIG ROOT...   (signs the selection itself)
 */
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/wait.h>
#include <nettle/hmac.h>
#include <nettle/sha3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/tomcrypt_ref.h"
#include "build_settings.h"
#include "common/filesig.h"
#include "common/parallel_sweep.h"
#include "common/sigtable.h"
#include "common/sweep_select.h"
#include "wrapper/maintenance.h"

extern char **environ;

namespace {

// The sweep's decision for the file at path, nothing kept open; a file to
// verify that cannot be opened is one to verify (its signature then fails).
int sweepselect(const char *path)
{
    unsigned char buf[QEV_SIG_CHUNK];
    size_t have = 0;
    int fd = -1;
    int result = sweepopen(path, nullptr, 0, buf, sizeof buf, &have, &fd);
    if (fd >= 0)
        (void)close(fd);
    return result == QEV_SWEEP_SIGN_OPEN_FAILED ? QEV_SWEEP_VERIFY : result;
}

std::vector<std::string> selected;

int collect(const char *path, const struct stat *, int type, struct FTW *)
{
    if (type == FTW_F && sweepselect(path) == QEV_SWEEP_VERIFY)
        selected.push_back(path);
    return 0;
}

std::string readAll(const std::string &path)
{
    std::string data;
    FILE *f = fopen(path.c_str(), "rbe");
    if (f == nullptr) {
        perror(path.c_str());
        exit(1);
    }
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        data.append(buf, n);
    (void)fclose(f); /* read-only */
    return data;
}

void hmacNettle(const std::string &key, const std::string &data, unsigned char *out)
{
    struct {
        struct sha3_256_ctx outer, inner, state;
    } ctx;
    HMAC_SET_KEY(&ctx, &nettle_sha3_256, key.size(), reinterpret_cast<const uint8_t *>(key.data()));
    sha3_256_update(&ctx.state, data.size(), reinterpret_cast<const uint8_t *>(data.data()));
    HMAC_DIGEST(&ctx, &nettle_sha3_256, 32, out);
}

void hmacMemory(const std::string &key, const std::string &data, unsigned char *out)
{
    if (!tomcryptHmac(key.data(), key.size(), reinterpret_cast<const unsigned char *>(data.data()), data.size(), out)) {
        fputs("qev_bench_sweep: libtomcrypt HMAC failed\n", stderr);
        exit(1);
    }
}

/* The sweep's walk and reads without the hash: what it costs beyond the
 * HMAC, measured on its own. */
unsigned char ioBuffer[QEV_SWEEP_BUFFER];
unsigned long ioAcc;

int readOnly(const char *path, const struct stat *sb, int type, struct FTW *)
{
    if (type != FTW_F)
        return 0;
    size_t have = 0;
    int fd = -1;
    if (sweepopen(path, sb, 0, ioBuffer, sizeof ioBuffer, &have, &fd) != QEV_SWEEP_VERIFY)
        return 0;
    for (ssize_t got; (got = read(fd, ioBuffer, sizeof ioBuffer)) > 0;)
        ioAcc += static_cast<unsigned long>(got);
    (void)close(fd); /* read-only */
    return 0;
}

/* The walk alone, as the sweep's walk thread sees it: each entry found and
 * its name tested, nothing opened. The serial part of a sweep. */
unsigned long walkAcc;

int walkOnly(const char *path, const struct stat *, int type, struct FTW *)
{
    if ((type == FTW_F || type == FTW_SL || type == FTW_SLN) && sweepnamed(path))
        ++walkAcc;
    return 0;
}

/* The engine fed by the walk as the sweep feeds it, its time split at the
 * walk's end: before, the walk with workers beside it; after, what the
 * workers still had to do (the tail: mostly the last large files). */
SweepRun *feeding;

int feedEntry(const char *path, const struct stat *sb, int type, struct FTW *)
{
    if (type == FTW_F && sweepnamed(path))
        (void)sweepadd(feeding, path, QEV_ITEM_WALKED, sb->st_mode);
    else if ((type == FTW_SL || type == FTW_SLN) && sweepnamed(path))
        (void)sweepadd(feeding, path, QEV_ITEM_LINK, 0);
    return 0;
}

void runFed(const std::vector<std::string> &roots, const char *keytext, double *walked, double *tail)
{
    for (const std::string &root : roots) {
        double t0 = qevbench::nowMs();
        feeding = sweepbegin(keytext, 1, 1);
        if (feeding == nullptr || nftw(root.c_str(), feedEntry, 30, FTW_PHYS | FTW_DEPTH) < 0) {
            fputs("qev_bench_sweep: the engine's run failed\n", stderr);
            exit(1);
        }
        double t1 = qevbench::nowMs();
        if (sweepfinish(feeding) != sweepcount(feeding)) {
            fputs("qev_bench_sweep: a file failed in the engine's run\n", stderr);
            exit(1);
        }
        double t2 = qevbench::nowMs();
        sweepend(feeding);
        *walked += t1 - t0;
        *tail += t2 - t1;
    }
}

void runOpenssl(const char *helper, const std::string &key)
{
    /* A thousand files per process, one process at a time. The key goes
     * through a pipe: an argument would show it to every user in ps. */
    for (size_t at = 0; at < selected.size(); at += 1000) {
        std::vector<char *> argv;
        std::string prog = helper, fromStdin = "-";
        argv.push_back(prog.data());
        argv.push_back(fromStdin.data());
        for (size_t k = at; k < selected.size() && k < at + 1000; ++k)
            argv.push_back(selected[k].data());
        argv.push_back(nullptr);
        int keyPipe[2];
        if (pipe2(keyPipe, O_CLOEXEC) != 0) {
            perror("qev_bench_sweep: pipe2");
            exit(1);
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, keyPipe[0], 0);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid;
        int status = 0;
        bool spawned = posix_spawn(&pid, helper, &fa, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&fa);
        (void)close(keyPipe[0]); /* the child has its own copy */
        /* A key is far shorter than a pipe's buffer: the write never waits. */
        bool sent = spawned && write(keyPipe[1], key.data(), key.size()) == static_cast<ssize_t>(key.size());
        (void)close(keyPipe[1]); /* the end of the key; a short write fails below */
        if (!spawned || waitpid(pid, &status, 0) != pid || !sent || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            fprintf(stderr, "qev_bench_sweep: %s failed\n", helper);
            exit(1);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    const char *sig = nullptr, *writesig = nullptr;
    int rounds = 7;
    const char *openssl = nullptr;
    std::vector<std::string> roots;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--sig") && i + 1 < argc)
            sig = argv[++i];
        else if (!strcmp(argv[i], "--write-sig") && i + 1 < argc)
            writesig = argv[++i];
        else if (!strcmp(argv[i], "--rounds") && i + 1 < argc)
            rounds = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--openssl") && i + 1 < argc)
            openssl = argv[++i];
        else
            roots.push_back(argv[i]);
    }
    if ((sig == nullptr) == (writesig == nullptr) || roots.empty() || rounds < 1) {
        fputs("usage: qev_bench_sweep --sig QEV.SIG [--rounds N] [--openssl HMAC-PROGRAM] ROOT...\n"
              "       qev_bench_sweep --write-sig QEV.SIG ROOT...\n",
              stderr);
        return 2;
    }

    for (const std::string &r : roots)
        if (nftw(r.c_str(), collect, 30, FTW_PHYS) < 0) {
            perror(r.c_str());
            return 1;
        }
    std::string key(strlen(QEV_INSTALL_KEY), '\0');
    deobfuscatekey(QEV_INSTALL_KEY, key.data());
    key.resize(strlen(key.c_str()));

    if (writesig != nullptr) {
        FILE *out = fopen(writesig, "we");
        if (out == nullptr) {
            perror(writesig);
            return 1;
        }
        for (const std::string &p : selected) {
            unsigned char d[32];
            if (getfilesignix("bench", p.c_str(), key.c_str(), d) != 1)
                return 1;
            for (unsigned char b : d)
                fprintf(out, "%02x", b);
            fputc('\n', out);
        }
        return fclose(out) == 0 ? 0 : 1;
    }

    std::vector<std::string> data;
    double bytes = 0;
    for (const std::string &p : selected) {
        data.push_back(readAll(p));
        bytes += static_cast<double>(data.back().size());
    }
    double mib = bytes / (1024.0 * 1024.0);
    printf("  %zu files selected, %.1f MiB, in %zu trees\n", selected.size(), mib, roots.size());

    (void)initsigtablenix("bench", sig);

    std::vector<double> tSweep, tRaw, tTom, tSsl, tIo, tWalk, tFed, tTail;
    for (int r = -1; r < rounds; ++r) { /* round -1 warms the caches */
        double t0 = qevbench::nowMs();
        for (const std::string &root : roots)
            (void)removePlaintextPerl(root.c_str());
        double t1 = qevbench::nowMs();
        unsigned char d[32];
        unsigned acc = 0;
        for (const std::string &buf : data) {
            hmacNettle(key, buf, d);
            acc += d[0];
        }
        double t1b = qevbench::nowMs();
        for (const std::string &buf : data) {
            hmacMemory(key, buf, d);
            acc += d[0];
        }
        double t2 = qevbench::nowMs();
        if (openssl != nullptr)
            runOpenssl(openssl, key);
        double t3 = qevbench::nowMs();
        for (const std::string &root : roots)
            (void)nftw(root.c_str(), readOnly, 30, FTW_PHYS | FTW_DEPTH);
        double t4 = qevbench::nowMs();
        for (const std::string &root : roots)
            (void)nftw(root.c_str(), walkOnly, 30, FTW_PHYS | FTW_DEPTH);
        double t5 = qevbench::nowMs();
        double fed = 0, tail = 0;
        runFed(roots, key.c_str(), &fed, &tail);
        if (acc == 0x7fffffffu)
            putchar(' '); /* keeps the raw loop's result alive */
        if (r >= 0) {
            tSweep.push_back(t1 - t0);
            tRaw.push_back(t1b - t1);
            tTom.push_back(t2 - t1b);
            tSsl.push_back(t3 - t2);
            tIo.push_back(t4 - t3);
            tWalk.push_back(t5 - t4);
            tFed.push_back(fed);
            tTail.push_back(tail);
        }
    }
    double ms = qevbench::median(tSweep), mr = qevbench::median(tRaw);
    printf("  %-34s median %9.1f ms  %7.1f MiB/s\n", "sweep (removePlaintextPerl)", ms, mib / ms * 1e3);
    double mt = qevbench::median(tTom);
    printf("  %-34s median %9.1f ms  %7.1f MiB/s\n", "Nettle HMAC, bytes in memory", mr, mib / mr * 1e3);
    printf("  %-34s median %9.1f ms  %7.1f MiB/s\n", "libtomcrypt HMAC, bytes in memory", mt, mib / mt * 1e3);
    printf("  Nettle/libtomcrypt HMAC throughput %6.3f x\n", mt / mr);
    double mi = qevbench::median(tIo);
    printf("  %-34s median %9.1f ms  %7.1f us/file\n", "walk, open and read alone", mi,
           mi * 1e3 / static_cast<double>(selected.size()));
    printf("  %-34s median %9.1f ms  %7.1f us/file\n", "walk alone (the serial part)", qevbench::median(tWalk),
           qevbench::median(tWalk) * 1e3 / static_cast<double>(selected.size()));
    printf("  %-34s median %9.1f ms, then %.1f ms to its end\n", "engine fed by the walk: walk", qevbench::median(tFed),
           qevbench::median(tTail));
    printf("  sweep - HMAC alone                 median %9.1f ms  %7.1f us/file\n", ms - mr,
           (ms - mr) * 1e3 / static_cast<double>(selected.size()));
    if (openssl) {
        double mo = qevbench::median(tSsl);
        printf("  %-34s median %9.1f ms  %7.1f MiB/s\n", "OpenSSL HMAC (as openssl dgst)", mo, mib / mo * 1e3);
        printf("  sweep/openssl throughput %6.3f x\n", mo / ms);
    }
    double ratio = mr / ms;
    printf("  sweep/raw Nettle HMAC throughput %6.3f x  goal >= 0.90 (on one CPU): %s\n", ratio,
           ratio >= 0.9 ? "met" : "MISSED");
    printf("  sweep/raw libtomcrypt HMAC throughput %6.3f x  goal >= 2.2 (on one CPU): %s\n", mt / ms,
           mt / ms >= 2.2 ? "met" : "MISSED");
    return 0;
}
