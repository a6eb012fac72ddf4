#include "platform/text_output.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <iostream>
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <stdlib.h>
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

// Lines built back to back and handed over together, between lines and
// writes of the other kinds, across many blocks and the writer's ring.
TEST(TextOutput, LinesCommittedTogether) {
    test::TempDir dir;
    const std::string path = dir.file("runs.txt");
    std::string expected;
    {
        std::unique_ptr<TextOutput> out(TextOutput::createFile(path.c_str()));
        for (int run = 0; run < 400; ++run) {
            const std::size_t lines = 1 + static_cast<std::size_t>(run % 37) * 29;
            const std::size_t length = static_cast<std::size_t>(run % 101);
            char* const start = out->reserve(lines * (length + TextOutput::kLineEndLength));
            char* at = start;
            for (std::size_t i = 0; i < lines; ++i) {
                std::memset(at, 'a' + run % 26, length);
                std::memset(at + length, '?', kCopySlack);
                at = TextOutput::endLine(at + length);
                expected += std::string(length, static_cast<char>('a' + run % 26)) + "\r\n";
            }
            out->commitLines(static_cast<std::size_t>(at - start));
            out->writeText("w\n");
            char* line = out->reserve(3);
            std::memcpy(line, "c\nl", 3);
            out->commitLine(3);
            expected += "w\r\nc\r\nl\r\n";
        }
        EXPECT_TRUE(out->close());
    }
    EXPECT_EQ(expected, test::readFile(path));
}

// The writer's failure reaches the stream within the blocks in flight.
TEST(TextOutput, AFailedWriteIsSeenWithinTheBlocksInFlight) {
    std::unique_ptr<TextOutput> out(TextOutput::createFile("/dev/full"));
    std::size_t blocks = 0;
    for (; blocks < 10 * TextOutput::kRingBlocks && !out->isFailed(); ++blocks) {
        for (std::size_t i = 0; i < TextOutput::kBlockSize / 100; ++i) {
            char* line = out->reserve(98);
            std::memset(line, 'x', 98);
            out->commitLine(98);
        }
    }
    EXPECT_TRUE(out->isFailed());
    EXPECT_LE(blocks, TextOutput::kRingBlocks + 2);
    EXPECT_FALSE(out->close());
}

std::size_t threadCount() {
    std::size_t count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(tasks)) count += entry->d_name[0] != '.';
        ::closedir(tasks);
    }
    return count;
}

// Writes blocks enough to start a writer, and tells how many threads the
// stream added while it was open.
std::size_t threadsAddedWriting(int fd) {
    const std::size_t before = threadCount();
    TextOutput out(fd, false, true);
    const std::string block(TextOutput::kBlockSize, 'b');
    for (std::size_t i = 0; i < 2 * TextOutput::kRingBlocks; ++i) out.write(block.data(), block.size());
    const std::size_t during = threadCount();
    EXPECT_TRUE(out.close());
    EXPECT_EQ(before, threadCount()) << "a writer thread outlived its stream";
    return during - before;
}

// A writer thread where the process has several processors and the output
// is neither a terminal nor a pipe; none on one processor, none for a
// terminal or a pipe.
TEST(TextOutput, AWriterThreadOnlyWhereItHelps) {
    cpu_set_t all;
    ASSERT_EQ(0, ::sched_getaffinity(0, sizeof all, &all));
    const int memory = ::memfd_create("korvex-test", 0);
    ASSERT_GE(memory, 0);
    if (CPU_COUNT(&all) > 1) {
        EXPECT_EQ(1u, threadsAddedWriting(memory));
    } else {
        std::cout << "this process runs on one processor: the writer thread is not tried\n";
    }

    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(0, ::sched_setaffinity(0, sizeof one, &one));
    const std::size_t onOne = threadsAddedWriting(memory);
    ASSERT_EQ(0, ::sched_setaffinity(0, sizeof all, &all));
    EXPECT_EQ(0u, onOne);
    ::close(memory);

    // A pipe, drained by a child process.
    int ends[2];
    ASSERT_EQ(0, ::pipe(ends));
    const pid_t reader = ::fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        ::close(ends[1]);
        char sink[65536];
        while (::read(ends[0], sink, sizeof sink) > 0) {
        }
        ::_exit(0);
    }
    ::close(ends[0]);
    EXPECT_EQ(0u, threadsAddedWriting(ends[1]));
    ::close(ends[1]);
    int status = 0;
    EXPECT_EQ(reader, ::waitpid(reader, &status, 0));

    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) GTEST_SKIP() << "no pseudo-terminal here";
    const int side = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(side, 0);
    // Nobody reads the terminal; what does not fit in it is refused, which
    // is no matter here.
    TextOutput out(side, false, true);
    const std::size_t before = threadCount();
    const std::string block(TextOutput::kBlockSize, 't');
    for (std::size_t i = 0; i < 2 * TextOutput::kRingBlocks && !out.isFailed(); ++i) out.write(block.data(), block.size());
    EXPECT_EQ(before, threadCount());
    out.close();
    ::close(side);
    ::close(terminal);
}

}  // namespace
}  // namespace korvex
