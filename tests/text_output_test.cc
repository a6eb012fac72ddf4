#include "platform/text_output.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>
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

TEST(TextOutput, AFailedWriteIsRememberedAndAnswered) {
    std::unique_ptr<TextOutput> out(TextOutput::createFile("/dev/full"));
    ASSERT_FALSE(out->isFailed());
    out->writeText("short\n");
    EXPECT_FALSE(out->isFailed());  // still in the buffer
    EXPECT_FALSE(out->flush());
    EXPECT_TRUE(out->isFailed());
    // Lines built in place after the failure go nowhere and do no harm.
    for (int i = 0; i < 3; ++i) {
        char* line = out->reserve(TextOutput::kBlockSize);
        std::memset(line, 'x', TextOutput::kBlockSize);
        out->commitLine(TextOutput::kBlockSize);
    }
    out->writeText("more");
    EXPECT_FALSE(out->close());
}

// A line built in the stream's buffer ends in CR LF, and a newline inside it
// is stored as CR LF like any other; a line longer than a block arrives whole.
TEST(TextOutput, LinesBuiltInPlace) {
    test::TempDir dir;
    const std::string path = dir.file("lines.txt");
    const std::vector<std::string> lines = {
        "plain", "", "a\nb\n", "\n", std::string(TextOutput::kBlockSize - 3, 'w'),
        std::string(3 * TextOutput::kBlockSize, 'L'), std::string(TextOutput::kBlockSize, '\n'), "end"};
    std::string expected;
    {
        std::unique_ptr<TextOutput> out(TextOutput::createFile(path.c_str()));
        for (const std::string& line : lines) {
            char* room = out->reserve(line.size());
            std::memcpy(room, line.data(), line.size());
            std::memset(room + line.size(), '?', kCopySlack);  // what a short copy leaves behind
            out->commitLine(line.size());
            out->put('|');
            for (char c : line) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
            expected += "\r\n|";
        }
        EXPECT_TRUE(out->close());
    }
    EXPECT_EQ(expected, test::readFile(path));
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
