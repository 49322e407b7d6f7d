/*
 * Loads signature files into the process-wide table and checks where their records land, what
 * lookups answer and how unusable files end the process. A file is a run of 65-byte records, 64
 * digits and one terminator byte, and the first decoded byte picks the chain a record is appended
 * to. The helpers copy chains out of the table so that tests can compare plain vectors. A load
 * replaces the chain heads without freeing their nodes, so a test that loads again must call
 * freeSigTable first or keep the old heads.
 */
#include "common/sigtable.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include <string>
#include <vector>

#include "child.h"
#include "common/globals.h"
#include "common_test_util.h"
#include "files.h"
#include "oracle.h"

namespace {

// 64 hex digits: the first byte given, the other 31 bytes all fill.
std::string sig(const char *first, const char *fill)
{
    std::string s = first;
    for (int i = 0; i < 31; ++i)
        s += fill;
    return s;
}

// Meant for well-formed hex only: std::stoi throws on a pair that does not start with a digit and
// accepts uppercase, which the loader counts as 0. A single digit left at the end is ignored.
std::vector<unsigned char> bytesOf(const std::string &hex)
{
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Walks the list from its head, so the result keeps the order of the nodes. The digests are copied
// and stay valid after freeSigTable.
std::vector<std::vector<unsigned char>> chain(int bucket)
{
    std::vector<std::vector<unsigned char>> out;
    for (const SigEntry *e = qevsigtable[bucket]; e != nullptr; e = e->next)
        out.emplace_back(e->digest, e->digest + QEV_DIGEST_LEN);
    return out;
}

size_t nodeCount()
{
    size_t n = 0;
    for (int b = 0; b < QEV_SIG_BUCKETS; ++b)
        n += chain(b).size();
    return n;
}

// The table and the globals outlive a test, so both are put back after each one. load() writes the
// content exactly as given, which lets a test choose terminators and lengths itself.
class SigTable : public ::testing::Test {
protected:
    void TearDown() override
    {
        freeSigTable();
        resetGlobals();
    }
    std::string load(const std::string &content)
    {
        std::string path = dir_ / "qev.sig";
        writeFile(path, content);
        EXPECT_EQ(initsigtablenix("launcher", path.c_str()), 1);
        return path;
    }
    TempDir dir_;
};

} // namespace

TEST_F(SigTable, EveryRecordInTheBucketOfItsFirstByteInFileOrder)
{
    const std::string s1 = sig("ab", "01"), s2 = sig("cd", "02"), s3 = sig("ab", "03"), s4 = sig("00", "ff");
    load(s1 + "\n" + s2 + "\n" + s3 + "\n" + s4 + "\n");
    EXPECT_EQ(nodeCount(), 4u);
    EXPECT_EQ(chain(0xab), (std::vector<std::vector<unsigned char>>{bytesOf(s1), bytesOf(s3)}));
    EXPECT_EQ(chain(0xcd), (std::vector<std::vector<unsigned char>>{bytesOf(s2)}));
    EXPECT_EQ(chain(0x00), (std::vector<std::vector<unsigned char>>{bytesOf(s4)}));
}

// The loader does not merge equal records, so a node count is a count of records and not of
// distinct digests.
TEST_F(SigTable, DuplicatesAreSeparateNodes)
{
    const std::string s = sig("7e", "5a");
    load(s + "\n" + s + "\n");
    EXPECT_EQ(chain(0x7e), (std::vector<std::vector<unsigned char>>{bytesOf(s), bytesOf(s)}));
}

TEST_F(SigTable, AnyTerminatorByteIsAccepted)
{
    const std::string s1 = sig("10", "11"), s2 = sig("10", "12"), s3 = sig("10", "13");
    // The NUL is built with std::string(1, '\0') because a "\0" literal would be taken as an empty
    // C string and add nothing, leaving the file one byte short of its three records.
    load(s1 + " " + s2 + std::string(1, '\0') + s3 + "x");
    EXPECT_EQ(chain(0x10), (std::vector<std::vector<unsigned char>>{bytesOf(s1), bytesOf(s2), bytesOf(s3)}));
}

TEST_F(SigTable, DigitsOutsideTheLowercaseAlphabetCountZero)
{
    // "Ab" is 0x0b, "FF" is 0x00, "g9" is 0x09, " 1" is 0x01.
    std::string record = "Ab" "FF" "g9" " 1" + std::string(56, 'e');
    // The bucket follows from the decoded byte and not from the text: 'A' counts 0 and 'b' 11, so
    // the record is found under 0x0b.
    load(record + "\n");
    ASSERT_EQ(chain(0x0b).size(), 1u);
    const std::vector<unsigned char> d = chain(0x0b)[0];
    EXPECT_EQ(d[1], 0x00);
    EXPECT_EQ(d[2], 0x09);
    EXPECT_EQ(d[3], 0x01);
    EXPECT_EQ(d[4], 0xee);
}


// Records whose digit positions, over all records, take every byte value.
static std::string everyByteRecords(int count)
{
    std::string content;
    for (int r = 0; r < count; ++r) {
        // For a fixed position p the byte grows by one with each record, so 256 records bring
        // every value there. The step of 37 keeps neighbouring digits apart, so exchanged high and
        // low digits would show: record 60 starts with bytes 60 ('<') and 97 ('a'), which decode
        // to 0 and 10 and give 0x0a.
        for (int p = 0; p < 64; ++p)
            content += static_cast<char>((r + p * 37) % 256);
        content += static_cast<char>(r % 256); // the terminator byte
    }
    return content;
}

TEST_F(SigTable, EveryByteInEveryDigitPositionDecodesByTheRule)
{
    // 256 records cover each byte at each position once; 5000 also take the
    // path of a table large enough to grow the heap in one step.
    for (int count : {256, 5000}) {
        SCOPED_TRACE(count);
        const std::string content = everyByteRecords(count);
        load(content);
        // The expected chains are built record by record in file order, as the loader should
        // append them. Of 256 records 226 start with two characters that count 0, so bucket 0
        // grows long and tests the order well.
        std::vector<std::vector<std::vector<unsigned char>>> want(QEV_SIG_BUCKETS);
        for (int r = 0; r < count; ++r) {
            std::vector<unsigned char> d;
            for (int i = 0; i < QEV_DIGEST_LEN; ++i) {
                // Read as unsigned char, since half of the values would be negative where char is
                // signed.
                const unsigned char *rec = reinterpret_cast<const unsigned char *>(content.data()) + r * 65;
                d.push_back(static_cast<unsigned char>(digitValue(rec[2 * i]) * 16 + digitValue(rec[2 * i + 1])));
            }
            want[d[0]].push_back(d);
        }
        for (int b = 0; b < QEV_SIG_BUCKETS; ++b)
            ASSERT_EQ(chain(b), want[b]) << "bucket " << b;
        // Needed before the next round, whose load would otherwise drop the heads of these chains
        // with their nodes still allocated.
        freeSigTable();
    }
}

TEST_F(SigTable, CarriageReturnsShiftTheRecords)
{
    // 65 lines of 66 bytes are 66 records of 65 bytes, decoded from shifted bytes.
    std::string content;
    // 65 * 66 = 4290 = 66 * 65, so the length passes as whole records although the lines do not
    // fit. Record 0 is the first line with the carriage return as its terminator. Record 1 already
    // starts at the line feed, which counts 0, so its first byte is 0x0c.
    for (int i = 0; i < 65; ++i)
        content += sig("c3", "3c") + "\r\n";
    load(content);
    EXPECT_EQ(nodeCount(), 66u);
    EXPECT_EQ(chain(0xc3).front(), bytesOf(sig("c3", "3c")));
}

TEST_F(SigTable, EmptyFileGivesAnEmptyTableAndEachLoadStartsAfresh)
{
    load(sig("aa", "bb") + "\n");
    ASSERT_EQ(nodeCount(), 1u);
    SigEntry *before[QEV_SIG_BUCKETS];
    // The second load empties the heads, and these copies are then the only way back to the first
    // node. Putting them back loses nothing, because the empty file added no nodes.
    memcpy(before, qevsigtable, sizeof before);
    load("");
    EXPECT_EQ(nodeCount(), 0u);
    memcpy(qevsigtable, before, sizeof before); // so that TearDown frees the first load
}

namespace {

// One row of the failure table. kind says what is placed at the path before the load, and status
// is both the text of the status file and the text echoed on standard output.
struct FailCase {
    const char *name;
    std::string content; // written to qev.sig; unused for the missing and directory cases
    enum { File, Missing, Directory, Fifo, DeviceLink, OthersFile } kind;
    std::string message; // @PATH@: the path
    const char *status;
};

} // namespace

TEST(SigTableFailure, EndsTheProcessWithMessageThenStatus)
{
    const std::string rec = sig("ab", "cd") + "\n";
    const char *shortRead = "QEV Error: wrapper - error short read on qev.sig file. Please reinstall QEV. Exiting.\n";
    const char *shortStatus = "Error short read on qev.sig file.\n";
    // The system's reason follows the path, after the message's old text.
    const char *unableToOpen =
        "QEV Error: wrapper - unable to open qev signature file: @PATH@: No such file or directory. Please "
        "reinstall QEV. Exiting.\n";
    const char *noTable =
        "QEV Error: wrapper - unable to open qev signature file: @PATH@: not a regular file. Please reinstall "
        "QEV. Exiting.\n";
    const char *unableStatus = "Error unable to open qev signature file.\n";
    // The short-read rows have lengths that are no multiple of 65: 129 bytes for the missing line
    // feed, 66 for the extra empty line and for CR LF, and 1. A remainder ends the process even
    // when whole records come before it.
    const FailCase cases[] = {
        {"missing", "", FailCase::Missing, unableToOpen, unableStatus},
        {"last line without line feed", rec + rec.substr(0, 64), FailCase::File, shortRead, shortStatus},
        {"trailing empty line", rec + "\n", FailCase::File, shortRead, shortStatus},
        {"one byte", "a", FailCase::File, shortRead, shortStatus},
        {"one line with CR LF", sig("ab", "cd") + "\r\n", FailCase::File, shortRead, shortStatus},
        // Opens but cannot be read: never an empty table.
        {"a directory", "", FailCase::Directory, shortRead, shortStatus},
        // No table at all: one would hang the load, the other load nothing.
        {"a FIFO", "", FailCase::Fifo, noTable, unableStatus},
        {"a link to a device", "", FailCase::DeviceLink, noTable, unableStatus},
        // As root the file loaded must be root's alone, whoever checked it before.
        {"a file of another user, as root", rec, FailCase::OthersFile,
         "QEV Error: wrapper - @PATH@ is not owned by root. Exiting.\n",
         "Error: wrapper - installation not trusted.\n"},
    };
    for (const FailCase &c : cases) {
        // Giving the file to another user takes root, so without it this row is reported as
        // skipped and the others still run.
        if (c.kind == FailCase::OthersFile && !canDropPrivileges()) {
            std::cout << "[  NOTE    ] " << c.name << ": needs root, row skipped\n";
            continue;
        }
        TempDir dir;
        std::string path = dir / "qev.sig";
        switch (c.kind) {
        case FailCase::File:
            writeFile(path, c.content);
            break;
        case FailCase::Missing:
            break;
        case FailCase::Directory:
            makeDirs(path);
            break;
        // Opening a FIFO for reading normally waits for a writer, and none ever comes here. The
        // load has to turn it away without such a wait.
        case FailCase::Fifo:
            ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
            break;
        case FailCase::DeviceLink:
            // /dev/null reads as empty, and an empty file is a valid table with no entries, so the
            // kind of file has to be checked and not just its length.
            ASSERT_EQ(symlink("/dev/null", path.c_str()), 0);
            break;
        case FailCase::OthersFile:
            writeFile(path, c.content);
            ASSERT_EQ(chown(path.c_str(), testUserUid(), testUserGid()), 0);
            break;
        }
        std::string status = dir / "status.txt";
        ChildResult r = runInChild([&] {
            // The default action of SIGALRM ends the child, which then cannot have the exit status
            // 1 that the row expects.
            alarm(20); // a load that hangs fails the row instead of the suite
            useStatusFile(status);
            debugEnabled = 2; // the echo puts the status write in order on stdout
            inittrustedsigtable("wrapper", path.c_str());
            _exit(7); // must not get here
        });
        std::string message = c.message;
        // Messages without the placeholder are compared as they stand. The 6 is the length of
        // "@PATH@".
        if (message.find("@PATH@") != std::string::npos)
            message.replace(message.find("@PATH@"), 6, path);
        EXPECT_EQ(r.exitStatus, 1) << c.name;
        EXPECT_EQ(r.out, message + "!wrapper: write to status file: " + c.status + ".\n") << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        EXPECT_EQ(readFile(status), c.status) << c.name;
    }
}

// Five bytes cannot make a record, so the load fails, but the child turns on neither status
// updates nor debug output. The message must then be all that is printed.
TEST(SigTableFailure, NoStatusLineWhileUpdatesAreOff)
{
    TempDir dir;
    std::string path = dir / "qev.sig";
    writeFile(path, "short");
    ChildResult r = runInChild([&] {
        initsigtablenix("launcher", path.c_str());
    });
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "QEV Error: launcher - error short read on qev.sig file. Please reinstall QEV. Exiting.\n");
}

TEST_F(SigTable, ListsOnlyDigestsEqualInAllBytes)
{
    const std::string s1 = sig("ab", "01"), s2 = sig("ab", "02");
    load(s1 + "\n" + s2 + "\n");
    // Only the last of the 32 bytes changes, from 02 to 03, so a comparison that stopped early
    // would wrongly find it.
    std::string lastByteDiffers = s2.substr(0, 62) + "03";
    struct {
        std::string hex;
        int listed;
    } cases[] = {
        {s1, 1},                // head of the chain
        {s2, 1},                // further along it
        {lastByteDiffers, 0},   // same bucket, the last byte differs
        {sig("cd", "01"), 0},   // empty bucket
    };
    for (const auto &c : cases)
        EXPECT_EQ(sigtablelists(bytesOf(c.hex).data()), c.listed) << c.hex;
}

// The index is built from the loaded table and must give the same answer as sigtablelists for
// every probe, whether listed or not.
TEST_F(SigTable, IndexAnswersAsTheTable)
{
    const std::string s1 = sig("ab", "01"), s2 = sig("ab", "02"), s3 = sig("00", "ff"), s4 = sig("ff", "00");
    const std::string lastByteDiffers = s2.substr(0, 62) + "03";
    // The other 31 bytes equal those of a listed digest, so this probe catches a lookup that
    // leaves out the first byte.
    const std::string firstByteDiffers = "ac" + s1.substr(2);
    const std::string probes[] = {s1, s2, s3, s4, lastByteDiffers, firstByteDiffers, sig("cd", "01")};
    struct {
        const char *name;
        std::string content;
    } tables[] = {
        {"empty", ""},
        {"one record", s1 + "\n"},
        {"both ends of the byte range, a duplicate", s3 + "\n" + s1 + "\n" + s4 + "\n" + s2 + "\n" + s1 + "\n"},
    };
    for (const auto &t : tables) {
        SCOPED_TRACE(t.name);
        load(t.content);
        SigIndex index;
        ASSERT_EQ(sigindexbuild(&index), 1);
        // Duplicates count here too: the last table has five records, s1 twice among them, and so
        // a count of 5.
        EXPECT_EQ(index.count, nodeCount());
        for (const std::string &p : probes)
            EXPECT_EQ(sigindexlists(&index, bytesOf(p).data()), sigtablelists(bytesOf(p).data())) << p;
        sigindexfree(&index);
        EXPECT_EQ(index.count, 0u);
        // A freed index must still answer, as an empty one does, and must not reach into the
        // memory it gave back.
        EXPECT_EQ(sigindexlists(&index, bytesOf(s1).data()), 0);
        freeSigTable();
    }
}
