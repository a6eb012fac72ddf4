#include "platform/text_output.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "test_support.h"

namespace korvex {
namespace {

TEST(TextOutput, StoresEveryNewlineAsCrLf) {
    test::TempDir dir;
    const std::string path = dir.file("out.txt");
    {
        std::unique_ptr<TextOutput> out(TextOutput::createFile(path.c_str()));
        ASSERT_FALSE(out->isFailed());
        out->writeText("a\nb");
        out->put('\n');
        out->write("\n\nc\r\n", 5);
        out->put('x');
        const std::string lines(3 * TextOutput::kBlockSize, '\n');  // crosses many blocks
        out->write(lines.data(), lines.size());
        EXPECT_TRUE(out->close());
    }
    std::string expected = "a\r\nb\r\n\r\n\r\nc\r\r\nx";
    for (std::size_t i = 0; i < 3 * TextOutput::kBlockSize; ++i) expected += "\r\n";
    EXPECT_EQ(expected, test::readFile(path));
}

TEST(TextOutput, LargeWritesArriveWhole) {
    test::TempDir dir;
    const std::string path = dir.file("big.txt");
    std::string expected;
    {
        std::unique_ptr<TextOutput> out(TextOutput::createFile(path.c_str()));
        std::string chunk(TextOutput::kBlockSize + 17, 'z');
        for (int i = 0; i < 4; ++i) {
            out->write(chunk.data(), chunk.size());
            out->put(static_cast<char>('0' + i));
            expected += chunk;
            expected += static_cast<char>('0' + i);
        }
    }
    EXPECT_EQ(expected, test::readFile(path));
}

TEST(TextOutput, CannotCreateInAMissingDirectory) {
    std::unique_ptr<TextOutput> out(TextOutput::createFile("/nonexistent-dir/out.txt"));
    EXPECT_TRUE(out->isFailed());
    EXPECT_FALSE(out->close());
}

TEST(TextOutput, ReportsAFailedWriteOnceThroughItsHandler) {
    std::unique_ptr<TextOutput> out(TextOutput::createFile("/dev/full"));
    ASSERT_FALSE(out->isFailed());
    int calls = 0;
    out->setFailureHandler([](void* count) { ++*static_cast<int*>(count); }, &calls);
    out->writeText("short\n");
    EXPECT_EQ(0, calls);  // still in the buffer
    EXPECT_FALSE(out->flush());
    EXPECT_EQ(1, calls);
    out->writeText("more");
    EXPECT_FALSE(out->close());
    EXPECT_EQ(1, calls);
}

TEST(TextOutput, AnUnbufferedStreamFlushesItsTiedStreamFirst) {
    test::TempDir dir;
    const std::string path = dir.file("both.txt");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    {
        TextOutput listing(fd, false, true);
        TextOutput diagnostics(fd, false, false);
        diagnostics.tie(&listing);
        listing.writeText("listing\n");
        diagnostics.writeText("error\n");
        listing.writeText("tail");
    }
    ::close(fd);
    EXPECT_EQ("listing\r\nerror\r\ntail", test::readFile(path));
}

}  // namespace
}  // namespace korvex
