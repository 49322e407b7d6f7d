/*
 * Signs files of several sizes with archivesignature and compares each digest, in hex, with what
 * oracleFileHmac gives for the same file and key text. A directory descriptor then covers the
 * failing read, where the result must be 0 instead of 1.
 */
#include "launcher/unpack.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "build_settings.h"
#include "common/sigtable.h"
#include "files.h"
#include "oracle.h"

namespace {

TEST(ArchiveSignature, IsTheInstallationKeysHmacOfTheWholeFileFromItsStart)
{
    TempDir dir;
    const std::string key = oracleKeyText(QEV_INSTALL_KEY, QEV_KEY_MASK);
    // Empty, one read, and more than one read of the signing buffer.
    for (size_t size : {size_t{0}, size_t{100}, size_t{40000}}) {
        std::string content;
        for (size_t i = 0; i < size; ++i)
            content += static_cast<char>(i * 7 + 3);
        const std::string path = dir / "a.tar.gz";
        writeFile(path, content);
        int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        // Leaves the descriptor in the middle of the file, at byte 50 of 100 for instance, so the
        // digests agree only if archivesignature goes back to the start itself.
        ASSERT_EQ(lseek(fd, static_cast<off_t>(size / 2), SEEK_SET), static_cast<off_t>(size / 2));
        unsigned char sig[QEV_DIGEST_LEN];
        ASSERT_EQ(archivesignature(fd, sig), 1) << size;
        EXPECT_EQ(hexOf(sig, QEV_DIGEST_LEN), oracleFileHmac(key, path)) << size;
        close(fd);
    }
}

TEST(ArchiveSignature, UnreadableDescriptorGivesNoSignature)
{
    TempDir dir;
    int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY); // read() fails with EISDIR
    ASSERT_GE(fd, 0);
    unsigned char sig[QEV_DIGEST_LEN];
    EXPECT_EQ(archivesignature(fd, sig), 0);
    close(fd);
}

} // namespace
