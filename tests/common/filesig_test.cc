/*
 * Checks the signing code against an independent oracle: hex decoding, recovery of the key text,
 * the HMAC of a file and the lookup of that HMAC in a loaded signature table. Routines that may
 * end the process run inside runInChild, and the test then compares exit status, output and status
 * file with exact texts. The table and the globals belong to the whole process, so a table loaded
 * in the test is what its child sees, and the VerifySig fixture clears both after each test.
 * Signature files are built from oracle values where possible, so that a signing mistake cannot
 * confirm itself.
 */
#include "common/filesig.h"
#include "common/hex.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "build_settings.h"
#include "child.h"
#include "common/globals.h"
#include "common/sigtable.h"
#include "common/sweep_select.h"
#include "common_test_util.h"
#include "files.h"
#include "oracle.h"

namespace {

// The buffer is one byte longer than the input to hold the terminating NUL, so empty input still
// has room for it. The returned string ends at the first NUL written.
std::string keyText(const std::string &obf)
{
    std::vector<char> buf(obf.size() + 1);
    deobfuscatekey(obf.c_str(), buf.data());
    return buf.data();
}

// EXPECT_EQ records a failed signing together with the path and lets the caller go on, so the
// returned text means something only when the result was 1.
std::string signature(const std::string &path, const std::string &key)
{
    unsigned char out[32];
    EXPECT_EQ(getfilesignix("wrapper", path.c_str(), key.c_str(), out), 1) << path;
    return hexOf(out, sizeof out);
}

// What a file shows after writing a then b from its start.
std::string overlay(const std::string &a, const std::string &b)
{
    return b.size() >= a.size() ? b : b + a.substr(b.size());
}

// The text brings its own line feed, so the closing full stop lands on a line of its own:
// echo("x\n") ends in "x\n.\n".
std::string echo(const std::string &text)
{
    return "!wrapper: write to status file: " + text + ".\n";
}

// The count includes the entries "." and ".." and the descriptor that opendir itself holds, so a
// single value says little. Only the difference between two calls tells whether something was left
// open.
int openDescriptors()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr)
        return -1;
    while (readdir(d) != nullptr)
        ++n;
    closedir(d);
    return n;
}

// Byte i is (131 * i + 7) mod 256, so the data starts 7, 138, 13. As 131 is odd, any 256 bytes in
// a row hold every value once, NUL and the values above 127 included. Code that stopped at a NUL
// would therefore sign something else. The contents depend on the size alone, so runs repeat.
std::string bytesFile(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + 7) & 0xff);
    return s;
}

} // namespace

// A character outside 0-9 and a-f counts 0 and leaves its partner's value alone: 'f','G' is 15 *
// 16 + 0 = 240, while 'G','f' is 0 * 16 + 15 = 15. The '\xff' row matters where char is signed,
// because there it is negative and would index in front of a lookup table unless converted to
// unsigned char first.
TEST(AscToHex, LowercaseDigitsOnly)
{
    struct {
        char high, low;
        int value;
    } cases[] = {
        {'f', 'f', 255}, {'F', 'F', 0},  {'0', 'a', 10},  {'z', 'z', 0},   {'9', 'f', 159},
        {'a', '0', 160}, {'f', 'G', 240}, {'G', 'f', 15}, {'\xff', '1', 1}, {' ', '\n', 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(asctohex(c.high, c.low), c.value) << c.high << c.low;
}

TEST(DeobfuscateKey, MatchesTheOracle)
{
    std::string upper = QEV_INSTALL_KEY;
    // The lambda takes an unsigned char because toupper is undefined for negative values other
    // than EOF.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    const std::string cases[] = {
        QEV_INSTALL_KEY,
        std::string(QEV_INSTALL_KEY) + "7", // odd length: the last digit is dropped
        upper,                              // uppercase digits count 0
        "00000000",                         // the mask itself shows
        "a",
        "",
    };
    for (const std::string &obf : cases)
        EXPECT_EQ(keyText(obf), oracleKeyText(obf, QEV_KEY_MASK)) << obf;
    // From here on the properties are stated without the oracle, so a mistake that both sides
    // shared would still show.
    EXPECT_EQ(keyText(QEV_INSTALL_KEY).size(), 64u);
    EXPECT_EQ(keyText(std::string(QEV_INSTALL_KEY) + "7"), keyText(QEV_INSTALL_KEY));
    EXPECT_NE(keyText(upper), keyText(QEV_INSTALL_KEY));
    // Eight hex digits and the NUL fill the nine bytes exactly. The zero padding in %08x matters
    // for a mask with leading zero digits, which would otherwise print shorter than the eight
    // characters of key text it is compared with.
    char mask[9];
    snprintf(mask, sizeof mask, "%08x", static_cast<unsigned>(QEV_KEY_MASK));
    EXPECT_EQ(keyText("00000000"), mask);
}

// The sizes surround a 512-byte read: no data at all, less than one chunk, exactly one, one byte
// more, and 5000, which is nine chunks and a last part of 392 bytes.
TEST(GetFileSig, MatchesTheOracle)
{
    TempDir dir;
    const std::string key = installKeyText();
    struct {
        const char *name;
        size_t size;
    } files[] = {{"empty", 0}, {"small", 6}, {"one-chunk", 512}, {"chunk-and-one", 513}, {"five-k", 5000}};
    for (const auto &f : files) {
        writeFile(dir / f.name, bytesFile(f.size));
        EXPECT_EQ(signature(dir / f.name, key), oracleFileHmac(key, dir / f.name)) << f.name;
    }
    // A one-byte key, and one longer than the 136-byte block, which HMAC hashes first.
    for (const std::string &k : {std::string("k"), std::string(200, 'q')})
        EXPECT_EQ(signature(dir / "small", k), oracleFileHmac(k, dir / "small")) << k.size();
}

// Unlike a file that cannot be opened or read, an empty key lets getfilesignix return. A caller
// must look for -1 before it uses the output buffer, which then still holds whatever was there
// before.
TEST(GetFileSig, EmptyKeyFailsTheSetupAndReturns)
{
    TempDir dir;
    writeFile(dir / "f", "data");
    std::string status = dir / "status.txt";
    ChildResult r = runInChild([&] {
        useStatusFile(status);
        debugEnabled = 2;
        // Taken after the status file is set up, so that the difference reported below belongs to
        // getfilesignix alone.
        int before = openDescriptors();
        unsigned char out[32];
        // The fill makes a write visible: if any of the 32 bytes no longer reads 0xa5, the routine
        // has touched the buffer.
        memset(out, 0xa5, sizeof out);
        int result = getfilesignix("wrapper", (dir / "f").c_str(), "", out);
        bool untouched = std::all_of(out, out + 32, [](unsigned char c) { return c == 0xa5; });
        // The C library buffers standard output when it does not go to a terminal, so it is
        // flushed here and the messages reach the test however the child ends.
        fflush(stdout);
        fprintf(stderr, "%d %d %d", result, untouched ? 1 : 0, openDescriptors() - before);
    });
    const std::string statusText = "Error: wrapper-Error getfsig: setting up hmac.\n";
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, std::string("QEV Error: wrapper - getfsig - Error setting up hmac: ") +
                         "Invalid key size.\n Please reinstall QEV. Exiting. \n" +
                         echo(statusText));
    EXPECT_EQ(r.err, "-1 1 0"); // -1, out not written, the file closed
    EXPECT_EQ(readFile(status), statusText);
}

// Both failures end the process with status 1 inside getfilesignix. The message on standard output
// appears in either round, while the status line and its echo depend on updatestatus.
TEST(GetFileSig, FailuresThatEndTheProcess)
{
    TempDir dir;
    makeDirs(dir / "a-directory");
    struct {
        const char *name;
        std::string path;
        std::string message;
        std::string status;
    } cases[] = {
        {"missing file", dir / "missing",
         "QEV Error: wrapper-getfsig - error opening file " + (dir / "missing") +
             " Error:No such file or directory ! Please reinstall QEV. Exiting.\n",
         "Error: wrapper-Error open signature file Exiting.\n"},
        // Opens, but every read fails: never the signature of no data.
        {"read error", dir / "a-directory",
         "QEV Error: wrapper-getfsig - error reading file " + (dir / "a-directory") +
             " Error:Is a directory ! Please reinstall QEV. Exiting.\n",
         "Error: wrapper-Error read signature file Exiting.\n"},
    };
    for (const auto &c : cases) {
        // Both rounds use the same status file, and the one with updates on runs first. The empty
        // file expected in the second round therefore also depends on useStatusFile clearing the
        // line the first one left.
        for (int updates : {1, 0}) {
            std::string status = dir / "status.txt";
            ChildResult r = runInChild([&] {
                useStatusFile(status);
                updatestatus = updates;
                debugEnabled = 2;
                unsigned char out[32];
                getfilesignix("wrapper", c.path.c_str(), "key", out);
                _exit(7); // must not get here
            });
            EXPECT_EQ(r.exitStatus, 1) << c.name;
            EXPECT_EQ(r.out, c.message + (updates ? echo(c.status) : "")) << c.name;
            EXPECT_EQ(r.err, "") << c.name;
            EXPECT_EQ(readFile(status), updates ? c.status : "") << c.name;
        }
    }
}

class VerifySig : public ::testing::Test {
protected:
    // Without this the next test in the same process would start with this test's table and with
    // changed globals.
    void TearDown() override
    {
        freeSigTable();
        resetGlobals();
    }
    // Loads a signature file of the given records.
    void loadTable(const std::vector<std::string> &records)
    {
        // A record is 64 hex digits and the line feed, 65 bytes in all. An empty list writes an
        // empty file, which loads as a table with no entries.
        std::string content;
        for (const std::string &r : records)
            content += r + "\n";
        writeFile(dir_ / "qev.sig", content);
        // A failed ASSERT leaves only loadTable. The calling test carries on, though it is already
        // marked as failed.
        ASSERT_EQ(initsigtablenix("wrapper", (dir_ / "qev.sig").c_str()), 1);
    }
    TempDir dir_;
};

TEST_F(VerifySig, ListedFilesVerify)
{
    writeFile(dir_ / "Mod.pm", "package Mod;\n1;\n");
    writeFile(dir_ / "empty.pm", "");
    const std::string key = installKeyText();
    // The records come from the oracle and not from signature(), so verification compares two
    // separate computations. The file without data has an HMAC too and is listed like any other.
    const std::string mod = oracleFileHmac(key, dir_ / "Mod.pm");
    const std::string empty = oracleFileHmac(key, dir_ / "empty.pm");
    loadTable({std::string(64, '0'), mod, empty, mod}); // listed twice: the first node matches
    EXPECT_EQ(verifysignix("wrapper", (dir_ / "Mod.pm").c_str(), QEV_INSTALL_KEY), 1);
    EXPECT_EQ(verifysignix("wrapper", (dir_ / "empty.pm").c_str(), QEV_INSTALL_KEY), 1);
    // An odd last digit of the obfuscated key is ignored.
    std::string odd = std::string(QEV_INSTALL_KEY) + "9";
    EXPECT_EQ(verifysignix("wrapper", (dir_ / "Mod.pm").c_str(), odd.c_str()), 1);
}

TEST_F(VerifySig, NotListedEndsTheProcessShowingTenBytes)
{
    writeFile(dir_ / "Mod.pm", "package Mod;\n1;\n");
    const std::string key = installKeyText();
    const std::string mod = oracleFileHmac(key, dir_ / "Mod.pm");
    // Keeps the first byte of the real signature and fills the rest with a digit that differs from
    // its third: "a10..." gives "a1" and 62 ones, "a17..." gives "a1" and 62 zeros. The record
    // lands in the bucket that is searched, yet differs from the second byte on, so a match on the
    // bucket alone would be caught.
    std::string sameBucket = mod.substr(0, 2) + std::string(62, mod[2] == '0' ? '1' : '0');
    std::string upper = QEV_INSTALL_KEY;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    struct {
        const char *name;
        std::vector<std::string> records;
        std::string obf;
        std::string shownSig; // the signature the process computes
    } cases[] = {
        {"empty table", {}, QEV_INSTALL_KEY, mod},
        {"same bucket, other signature", {sameBucket}, QEV_INSTALL_KEY, mod},
        // Uppercase digits make another key, so the listed signature does not match.
        {"uppercase key", {mod}, upper, oracleFileHmac(oracleKeyText(upper, QEV_KEY_MASK), dir_ / "Mod.pm")},
    };
    const std::string statusText = "wrapper:Error initstable: versig:sig not found in table.\n";
    for (const auto &c : cases) {
        loadTable(c.records);
        std::string status = dir_ / "status.txt";
        std::string path = dir_ / "Mod.pm";
        ChildResult r = runInChild([&] {
            useStatusFile(status);
            debugEnabled = 2; // the echo shows the status line comes first
            verifysignix("wrapper", path.c_str(), c.obf.c_str());
            _exit(7); // must not get here
        });
        EXPECT_EQ(r.exitStatus, 1) << c.name;
        EXPECT_EQ(r.out, echo(statusText) + "QEV Error: wrapper-versig: signature not found in table for " + path +
                             " hash -- " + c.shownSig.substr(0, 20) + ". . .\nPlease reinstall QEV. Exiting.\n")
            << c.name;
        EXPECT_EQ(readFile(status), statusText) << c.name;
        // The next loadTable starts new chains without freeing the old ones, so the nodes of this
        // row are released here.
        freeSigTable();
    }
}

// One call after another, as the sweep's one-by-one path makes them: every
// listed file verifies, sizes around the sweep's buffer included, and an
// unlisted one ends the process, first or after a few hundred others.
TEST_F(VerifySig, ManyCallsAnswerAsOne)
{
    const std::string key = installKeyText();
    std::vector<std::string> listed;
    // These ten files must stay first in the list, because the i < 10 test below picks them by
    // position for oracle records. A size added here needs that bound raised with it.
    for (size_t n : {0, 1, 27, 28, 511, 512, 65535, 65536, 65537, 200000}) {
        listed.push_back(dir_ / ("size" + std::to_string(n) + ".pm"));
        writeFile(listed.back(), bytesFile(n));
    }
    for (int i = 0; i < 300; ++i) {
        listed.push_back(dir_ / ("M" + std::to_string(i) + ".pm"));
        writeFile(listed.back(), "package M" + std::to_string(i) + ";\n1;\n");
    }
    const std::string unlisted = dir_ / "Unlisted.pm";
    writeFile(unlisted, "package Unlisted;\n1;\n");
    std::vector<std::string> records;
    for (size_t i = 0; i < listed.size(); ++i) // the oracle for the sizes; single calls, checked above, for the rest
        records.push_back(i < 10 ? oracleFileHmac(key, listed[i]) : signature(listed[i], key));
    loadTable(records);

    struct {
        const char *name;
        size_t before; // listed files verified before the unlisted one
    } cases[] = {
        {"first file", 0},
        {"after every listed file, twice", listed.size()},
    };
    for (const auto &c : cases) {
        ChildResult r = runInChild([&] {
            std::vector<unsigned char> buf(QEV_SWEEP_BUFFER);
            // Makes the two calls in the order they depend on: sweepopen leaves the descriptor,
            // the bytes already read and their number, and requirefdlisted goes on from there. It
            // has to get the same buffer and count, or the start of the file would be missing from
            // the signature. The exit codes 8 and 9 tell which of the two gave an unexpected
            // answer.
            auto verify = [&](const std::string &path) {
                size_t have = 0;
                int fd = -1;
                if (sweepopen(path.c_str(), nullptr, 0, buf.data(), buf.size(), &have, &fd) != QEV_SWEEP_VERIFY)
                    _exit(8);
                if (requirefdlisted("wrapper", fd, path.c_str(), buf.data(), buf.size(), have, QEV_INSTALL_KEY) != 1)
                    _exit(9);
            };
            for (size_t i = 0; i < c.before; ++i)
                verify(listed[i]);
            // The second pass brings the row to 620 verified files, twice the 310 listed ones. The
            // first row has 0 here and skips it.
            if (c.before == listed.size()) {
                for (const std::string &f : listed)
                    verify(f);
            }
            verify(unlisted);
            _exit(7); // must not get here
        });
        EXPECT_EQ(r.exitStatus, 1) << c.name;
        // The child sets neither a status file nor debugEnabled, so the error message is the whole
        // output, with nothing added by the files that verified before it.
        EXPECT_EQ(r.out, "QEV Error: wrapper-versig: signature not found in table for " + unlisted + " hash -- " +
                             oracleFileHmac(key, unlisted).substr(0, 20) + ". . .\nPlease reinstall QEV. Exiting.\n")
            << c.name;
    }
}

// Two routines report here, one after the other. getfilesignix prints its setup message and
// returns -1, then verifysignix adds its own message and ends the process. The empty table plays
// no part, since no lookup is reached.
TEST_F(VerifySig, EmptyKeyShowsBothMessages)
{
    writeFile(dir_ / "Mod.pm", "package Mod;\n1;\n");
    loadTable({});
    std::string status = dir_ / "status.txt";
    std::string path = dir_ / "Mod.pm";
    ChildResult r = runInChild([&] {
        useStatusFile(status);
        debugEnabled = 2;
        verifysignix("wrapper", path.c_str(), "");
        _exit(7); // must not get here
    });
    const std::string setup = "Error: wrapper-Error getfsig: setting up hmac.\n";
    const std::string notObtained = "wrapper:Error initstable: versig: could not get hmac signature.\n";
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, std::string("QEV Error: wrapper - getfsig - Error setting up hmac: ") +
                         "Invalid key size.\n Please reinstall QEV. Exiting. \n" +
                         echo(setup) + "QEV Error: wrapper - versig: could not get hmac signature of " + path +
                         " for verification.\nPlease reinstall QEV. Exiting.\n" + echo(notObtained));
    // Both status texts are written from the start of the file. The second has 64 bytes and the
    // first 47, so nothing of the first remains. A shorter second text would leave a tail, which
    // overlay accounts for.
    EXPECT_EQ(readFile(status), overlay(setup, notObtained));
}

// The process ends inside getfilesignix, so the message about a signature that could not be
// obtained, which the empty key brings out, must not appear here.
TEST_F(VerifySig, UnopenableFileEndsInTheSignatureRoutine)
{
    loadTable({});
    std::string path = dir_ / "missing.pm";
    ChildResult r = runInChild([&] {
        verifysignix("wrapper", path.c_str(), QEV_INSTALL_KEY);
        _exit(7); // must not get here
    });
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "QEV Error: wrapper-getfsig - error opening file " + path +
                         " Error:No such file or directory ! Please reinstall QEV. Exiting.\n");
}

// The routine under every signature: it reports by its result, prints
// nothing, and leaves the descriptor open and where the file ends.
TEST(SignFd, ReportsWithoutClosingOrEnding)
{
    TempDir dir;
    const std::string key = installKeyText();
    const std::string path = dir / "data";
    // 70000 bytes fit in neither buffer size. Even the large one leaves 4464 bytes to read after
    // its first fill.
    writeFile(path, bytesFile(70000));
    const std::string expected = oracleFileHmac(key, path);
    struct {
        const char *name;
        size_t have; // bytes already read into the buffer
        size_t size; // buffer size
        const char *key;
        int result;
    } cases[] = {
        {"from the start", 0, 512, key.c_str(), QEV_SIGN_OK},
        {"after the caller's first read", 28, 512, key.c_str(), QEV_SIGN_OK},
        {"large buffer", 65536, 65536, key.c_str(), QEV_SIGN_OK},
        {"empty key", 0, 512, "", QEV_SIGN_SETUP_FAILED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ChildResult r = runInChild([&] {
            int fd = open(path.c_str(), O_RDONLY);
            std::vector<unsigned char> buf(c.size);
            // Stands for a caller that has already looked at the start of the file. The descriptor
            // is now past those bytes, so signfdresult can learn of them only through the buffer
            // and the count.
            if (c.have > 0 && read(fd, buf.data(), c.have) != static_cast<ssize_t>(c.have))
                _exit(5);
            unsigned char out[32];
            int detail = 0;
            int result = signfdresult(fd, buf.data(), buf.size(), c.have, c.key, out, &detail);
            // fcntl with F_GETFD fails on a closed descriptor, which shows that signfdresult left
            // it for the caller to close.
            if (result != c.result || fcntl(fd, F_GETFD) < 0)
                _exit(6);
            if (result == QEV_SIGN_SETUP_FAILED && detail != QEV_SIGN_EMPTY_KEY)
                _exit(7);
            // Moving by 0 from the current position returns that position, so 70000 means the file
            // was read to its end. A matching HMAC then shows that the bytes handed over were
            // counted once, and in front.
            if (result == QEV_SIGN_OK && (lseek(fd, 0, SEEK_CUR) != 70000 || hexOf(out, 32) != expected))
                _exit(8);
            _exit(0);
        });
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }

    // A read error is a result too, never a signature of part of the file.
    ChildResult dirRead = runInChild([&] {
        int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
        unsigned char buf[512], out[32];
        int detail = 0;
        // A directory can be opened for reading, but read on it fails with EISDIR. That error
        // number is expected in detail, next to the result that names the kind of failure.
        _exit(signfdresult(fd, buf, sizeof buf, 0, key.c_str(), out, &detail) == QEV_SIGN_READ_FAILED &&
                      detail == EISDIR && fcntl(fd, F_GETFD) >= 0
                  ? 0
                  : 9);
    });
    EXPECT_EQ(dirRead.exitStatus, 0);
    EXPECT_EQ(dirRead.out, "");
}

// Status texts are formatted into 128 bytes: a long tag cuts them at 127.
TEST(GetFileSig, StatusTextIsCutAt127Characters)
{
    TempDir dir;
    const std::string tag(200, 't');
    std::string status = dir / "status.txt";
    std::string path = dir / "missing";
    ChildResult r = runInChild([&] {
        useStatusFile(status);
        unsigned char out[32];
        getfilesignix(tag.c_str(), path.c_str(), "key", out);
    });
    EXPECT_EQ(r.exitStatus, 1);
    // "Error: " takes 7 characters, so 120 of the 200 letters fit before the cut. The rest of the
    // text and its line feed are lost, and the last of the 128 bytes is the NUL.
    EXPECT_EQ(readFile(status), ("Error: " + tag + "-Error open signature file Exiting.\n").substr(0, 127));
}

// Values recorded from libtomcrypt 1.18.2, which signed every qev.sig before
// Nettle: the same HMAC-SHA3-256 (a 136-byte block; a key longer than it
// hashed first), so existing qev.sig files keep verifying. The Python
// oracle agrees with each.
TEST(GetFileSig, KnownAnswersOfTheFormerLibraryHold)
{
    std::string big;
    // 1000 bytes are seven blocks of 136 and 48 bytes more, so these rows go through several full
    // blocks and a partial one. The data starts 3, 10, 17 and wraps at 256.
    for (int i = 0; i < 1000; ++i)
        big += static_cast<char>(i * 7 + 3);
    const std::string installKey = "3f9c2a7be1d04c6f8a5b93e2d7c1f06a4b8e2d9c71a3f5e0b6d48c2a9f1e7b3d";
    const std::string longKey(200, 'q');
    const struct {
        std::string key, data, hmac;
    } cases[] = {
        {"k", "", "03f5097ac99b0407f565fe784cd6a64dc0ec57a648969115a530bd560c7f2b94"},
        {"k", "abc", "c12b7603f94b3e32c61f9e63f656e309cb6d048f0e22bdbb2e6aab58a4b999e7"},
        {"k", big, "eacedc311f984cd0affb490b089431546ed4a2cb3a57ac7465e7dcbc4bfdfd34"},
        {installKey, "", "038b77db7ecadf2805202b3614dc3d72dc816a228df79cd6f6b90d03ffe2c085"},
        {installKey, "abc", "4f45b966d4bbb77c2fb32e0315adca935f64b9014ecf3a5eab508f8ed8082180"},
        {installKey, big, "efff8e65f1e40798da873d5da87560d8500fa4ccb29c442732606638aff7c2a3"},
        {longKey, "", "bbebc43ab157b3cc67db4e6338ca6ae2884a8ce77b3165db564ab45026a4aaed"},
        {longKey, "abc", "6e8fce0799b1bd54e59dd881b06f5a8c351469c8ade58b18b5e610461c1451ff"},
        {longKey, big, "9a2e645829a710b7ec71877f3c7f364838f56bc167e9a553226b0b9dda8a2365"},
    };
    TempDir dir;
    // Each value is checked along three ways: from a file, from memory and by the oracle. If one
    // of them fails alone, the fault lies in that way and not in the recorded value.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key.substr(0, 8) + " over " + std::to_string(c.data.size()) + " bytes");
        writeFile(dir / "f", c.data);
        EXPECT_EQ(signature(dir / "f", c.key), c.hmac);
        unsigned char out[32];
        int detail = 0;
        // Data and length are passed apart, so NUL bytes in the data count. The key goes in as a C
        // string and ends at its first NUL. In the rows without data the pointer is still valid
        // and only the length is 0.
        ASSERT_EQ(signbytesresult(reinterpret_cast<const unsigned char *>(c.data.data()), c.data.size(), c.key.c_str(),
                                  out, &detail),
                  QEV_SIGN_OK);
        EXPECT_EQ(hexOf(out, sizeof out), c.hmac);
        EXPECT_EQ(oracleFileHmac(c.key, dir / "f"), c.hmac);
    }
    // The launch token's SHA3-256, the standard's own example among them.
    EXPECT_EQ(oracleSha3("abc"), "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532");
}
