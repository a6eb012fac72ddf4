/*
 * Drives BinaryInput against real files, a directory and a FIFO, checking the bytes it delivers
 * and the two conditions it keeps, end reached and failed. A short read sets both, a failed open
 * or refused seek only the second, and good() needs both unset. Since a seek clears neither, a
 * reader that has run past its end is replaced by a new one.
 */
#include "platform/binary_input.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "test_support.h"

namespace korvex {
namespace {

TEST(BinaryInput, AShortReadSetsBothConditionsAndNothingClearsThem) {
    test::TempDir dir;
    const std::string path = dir.write("f.bin", std::string("abc\x1A\r\n", 6));
    BinaryInput in(path.c_str());
    ASSERT_TRUE(in.good());
    char buf[16] = {};
    EXPECT_EQ(4u, in.read(buf, 4));
    EXPECT_EQ(std::string("abc\x1A"), std::string(buf, 4));  // bytes unchanged
    EXPECT_TRUE(in.good());
    // Two of the six bytes are left, so a request for eight delivers those two and sets both
    // conditions.
    EXPECT_EQ(2u, in.read(buf, 8));
    EXPECT_TRUE(in.atEnd());
    EXPECT_TRUE(in.isFailed());

    in.seek(0);  // carried out, conditions kept
    EXPECT_TRUE(in.atEnd());
    EXPECT_TRUE(in.isFailed());
    EXPECT_EQ(0u, in.read(buf, 1));
}

TEST(BinaryInput, ReadsAcrossBlocksAndRepositions) {
    test::TempDir dir;
    std::string bytes;
    // As 7 is odd, any 256 bytes in a row hold every byte value once, so NUL, 0x1A and line ends
    // must pass unchanged too.
    for (std::size_t i = 0; i < 3 * BinaryInput::kBlockSize + 5; ++i) bytes += static_cast<char>(i * 7);
    const std::string path = dir.write("big.bin", bytes);
    BinaryInput in(path.c_str());
    std::string got(bytes.size(), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) done += in.read(&got[done], std::min<std::size_t>(999, bytes.size() - done));
    EXPECT_EQ(bytes, got);
    EXPECT_TRUE(in.good());  // no byte was asked for beyond the end

    in.seek(BinaryInput::kBlockSize + 1);
    char c = 0;
    EXPECT_EQ(1u, in.read(&c, 1));
    EXPECT_EQ(bytes[BinaryInput::kBlockSize + 1], c);
}

// A file smaller than a block is read in a block of its own size: at the
// page edges, and when it grows after the open, every byte still arrives and
// a repositioning back into it reads the right one.
TEST(BinaryInput, ASmallFileReadsWholeAtThePageEdgesAndWhenItGrows) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4095}, std::size_t{4096},
                                   std::size_t{4097}, BinaryInput::kBlockSize - 1}) {
        for (const std::size_t grown : {std::size_t{0}, std::size_t{3 * 4096 + 7}}) {
            SCOPED_TRACE("size " + std::to_string(size) + ", grown by " + std::to_string(grown));
            test::TempDir dir;
            std::string bytes;
            // Values run from 1 to 251, never the NUL that fills got. The period 251 does not
            // divide a page: byte 0 is 1 but byte 4096 is 37, so data from the wrong page shows.
            for (std::size_t i = 0; i < size + grown; ++i) bytes += static_cast<char>(1 + i * 13 % 251);
            const std::string path = dir.write("t.bin", bytes.substr(0, size));
            BinaryInput in(path.c_str());
            // Appended after the reader has opened the file, so its size at the open is already
            // out of date.
            const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(static_cast<ssize_t>(grown), ::write(fd, bytes.data() + size, grown));
            ::close(fd);
            // The spare byte lets the last request reach past the end; without it the loop would
            // ask for 0 bytes and good() might never turn false.
            std::string got(bytes.size() + 1, '\0');
            std::size_t done = 0;
            while (in.good()) done += in.read(&got[done], std::min<std::size_t>(1000, got.size() - done));
            EXPECT_EQ(bytes, got.substr(0, done));
            if (bytes.empty()) continue;
            BinaryInput again(path.c_str());
            again.seek(bytes.size() - 1);
            char c = 0;
            EXPECT_EQ(1u, again.read(&c, 1));
            EXPECT_EQ(bytes.back(), c);
        }
    }
}

TEST(BinaryInput, AMissingFileIsFailedButNotAtItsEnd) {
    BinaryInput in("/nonexistent/table.dbf");
    EXPECT_TRUE(in.isFailed());
    EXPECT_FALSE(in.atEnd());
    EXPECT_FALSE(in.good());
}

// Linux opens a directory for reading but fails the read itself, which must look like an empty
// file.
TEST(BinaryInput, ADirectoryReadsAsTheEndOfTheFile) {
    test::TempDir dir;
    BinaryInput in(dir.path().c_str());
    char c = 0;
    EXPECT_EQ(0u, in.read(&c, 1));
    EXPECT_TRUE(in.atEnd());
}

TEST(BinaryInput, ARefusedRepositioningSetsOnlyTheFailedCondition) {
    test::TempDir dir;
    const std::string path = dir.file("fifo");
    ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600));
    BinaryInput in(path.c_str());  // must not wait for a writer
    ASSERT_TRUE(in.good());
    // A FIFO cannot be repositioned.
    in.seek(10);
    EXPECT_TRUE(in.isFailed());
    EXPECT_FALSE(in.atEnd());
}

TEST(BinaryInput, OpensTheFileReadOnly) {
    test::TempDir dir;
    const std::string path = dir.write("t.dbf", "x");
    BinaryInput in(path.c_str());
    ASSERT_GE(in.descriptor(), 0);
    const std::string info = test::readFile("/proc/self/fdinfo/" + std::to_string(in.descriptor()));
    const std::size_t at = info.find("flags:");
    ASSERT_NE(std::string::npos, at);
    // Skips the six characters of the label; the kernel prints the flags in octal, and the mask
    // below leaves just the access mode.
    const unsigned long flags = std::stoul(info.substr(at + 6), nullptr, 8);
    EXPECT_EQ(static_cast<unsigned long>(O_RDONLY), flags & O_ACCMODE);
}

}  // namespace
}  // namespace korvex
