// Tables past the reach of 32-bit numbers: a sparse table over 4 GiB, whose
// records lie past 2^31 and 2^32 bytes into the file, lists exactly and
// within the program's memory bound; header record counts near 2^32 are
// taken as the unsigned numbers they are. On 32-bit systems these are the
// cases where a file offset or a size kept in 32 bits would go wrong.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "test_support.h"

namespace korvex {
namespace {

using test::kBanner;

constexpr std::uint16_t kRecordLength = 65535;
constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;

// The written records of the sparse table, by index; every other record is
// a hole of NUL bytes, which lists as empty values.
struct Written {
    std::uint32_t index;
    const char* name;   // field 1, 10 characters
    const char* code;   // field 2, 6 characters
};

class LargeTable : public ::testing::Test {
protected:
    void SetUp() override {
        image.field("NAME", 'C', 10).field("CODE", 'C', 6).declaredRecordLength(kRecordLength);
        header = static_cast<std::uint64_t>(image.headerLength());
        // Records up to past 4 GiB, and the end marker after the last one.
        count = static_cast<std::uint32_t>((k4GiB - header) / kRecordLength + 500);
        image.declaredCount(count).endMarker(false);
        path = dir.write("big.dbf", image.build());
        const auto size = static_cast<off_t>(header + std::uint64_t{count} * kRecordLength + 1);
        if (::truncate(path.c_str(), size) != 0) GTEST_SKIP() << "this file system holds no sparse file of " << size << " bytes";
        struct stat info {};
        ASSERT_EQ(0, ::stat(path.c_str(), &info));
        if (static_cast<std::uint64_t>(info.st_blocks) * 512 > (std::uint64_t{64} << 20)) {
            GTEST_SKIP() << "this file system stores the holes of a sparse file";
        }
        // The first records, the ones around 2^31 and 2^32 bytes into the
        // file (a record that straddles each, and the one after it), and the
        // last two.
        const std::uint32_t at2G = static_cast<std::uint32_t>(((k4GiB >> 1) - header) / kRecordLength);
        const std::uint32_t at4G = static_cast<std::uint32_t>((k4GiB - header) / kRecordLength);
        written = {{0, "first     ", "A00001"}, {1, "second    ", "000002"}, {2, "  third   ", "*\"3\"* "},
                   {at2G, "at 2 GiB  ", "S31   "}, {at2G + 1, "past 2 GiB", "S31+1 "},
                   {at4G, "at 4 GiB  ", "S32   "}, {at4G + 1, "past 4 GiB", "S32+1 "},
                   {count - 2, "last but 1", "Z00009"}, {count - 1, "last      ", "Z00010"}};
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        for (const Written& w : written) {
            const std::string bytes = std::string(" ") + w.name + w.code;
            const auto offset = static_cast<off_t>(header + std::uint64_t{w.index} * kRecordLength);
            ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::pwrite(fd, bytes.data(), bytes.size(), offset));
        }
        const char marker = '\x1A';
        ASSERT_EQ(1, ::pwrite(fd, &marker, 1, size - 1));
        ASSERT_EQ(0, ::close(fd));
        options.workDir = dir.path();
        options.timeoutSeconds = 600;
    }

    // The lines of every record, each from the record's two values: a hole
    // gives two empty ones.
    template <typename Line>
    std::string lines(Line line) const {
        std::string text;
        std::size_t next = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            const bool isWritten = next < written.size() && written[next].index == i;
            text += isWritten ? line(i, written[next].name, written[next].code) : line(i, "", "");
            if (isWritten) ++next;
        }
        return text;
    }

    test::TempDir dir;
    test::TableImage image;
    std::uint64_t header = 0;
    std::uint32_t count = 0;
    std::vector<Written> written;
    std::string path;
    test::RunOptions options;
};

TEST_F(LargeTable, ListsEveryRecordPastFourGibibytesExactly) {
    // The names widened to their fields' lengths; the values as stored, up
    // to the first NUL.
    const std::string tabular = "NAME      \tCODE  \r\n" + lines([](std::uint32_t, const std::string& name, const std::string& code) {
        return name + "\t" + code + "\r\n";
    });
    options.stdoutFile = dir.file("stdout.txt");
    test::RunResult r = test::runKorvex({"big"}, options);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(kBanner, r.err);
    EXPECT_EQ(0, r.exitCode);
    EXPECT_TRUE(test::readFile(dir.file("stdout.txt")) == tabular) << "the tabular listing differs";

    // The counter is as wide as the header's count, and numbers every line.
    const std::string masked = lines([](std::uint32_t i, const std::string& name, const std::string& code) {
        const std::string number = std::to_string(i + 1);
        return std::string(5 - number.size(), ' ') + number + ":" + name + "|" + code + "\r\n";
    });
    r = test::runKorvex({"/m", "$+:$1|$2", "big", "out"}, options);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(kBanner, r.err);
    EXPECT_EQ(0, r.exitCode);
    EXPECT_TRUE(test::readFile(dir.file("out.txt")) == masked) << "the mask listing differs";
}

// The listing keeps to its bound of memory however large the table.
TEST_F(LargeTable, ListsWithinFourMebibytesOfMemory) {
    KORVEX_SKIP_UNDER_EMULATOR("the memory the system counts is the emulator's own");
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory is counted with the program's";
#endif
    options.stdoutFile = "/dev/null";
    const test::RunResult r = test::runKorvex({"/d", "big"}, options);
    EXPECT_EQ(0, r.exitCode);
    EXPECT_LE(r.peakKib, 4096);
}

// Header counts of 2^31 and more, up to 2^32 - 1, are counts of records to
// read, not negative numbers: every record the file holds is listed, and the
// counter is as wide as the count written as a signed 32-bit number.
TEST(LargeCount, HeaderCountsNearTwoToTheThirtySecondAreExact) {
    struct Case {
        std::uint32_t count;
        int width;
    };
    const Case kCases[] = {{0x7FFFFFFFu, 10}, {0x80000000u, 11}, {0xFFFFFFFEu, 2}, {0xFFFFFFFFu, 2}};
    test::TempDir dir;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.count);
        test::TableImage image;
        image.field("N", 'C', 3).declaredCount(c.count);
        for (const char* value : {"one", "two", "six"}) image.record({value});
        dir.write("t.dbf", image.build());
        test::RunOptions options;
        options.workDir = dir.path();
        test::RunResult r = test::runKorvex({"t"}, options);
        EXPECT_EQ(kBanner, r.err);
        EXPECT_EQ(test::crlf({"N  ", "one", "two", "six"}), r.out);
        r = test::runKorvex({"/m", "$+ $1", "t"}, options);
        std::string expected;
        for (int i = 1; i <= 3; ++i) {
            const std::string number = std::to_string(i);
            expected += std::string(static_cast<std::size_t>(c.width) - 1, ' ') + number + " " +
                        std::vector<std::string>{"one", "two", "six"}[static_cast<std::size_t>(i - 1)] + "\r\n";
        }
        EXPECT_EQ(expected, r.out);
        EXPECT_EQ(0, r.exitCode);
    }
}

}  // namespace
}  // namespace korvex
