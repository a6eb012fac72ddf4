// The text output streams: line ends, lines built in place and in batches,
// failed writes, the writer thread and its ring. Every case that writes a
// file runs with the writer thread and without it.
#include "platform/text_output.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iostream>
#include <malloc.h>
#include <new>
#include <sched.h>
#include <stdlib.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "listing/table_formatter.h"
#include "platform/devices.h"
#include "test_support.h"

// The blocks alive at once: every page-aligned allocation of a full block's
// size or more, which is how the ring makes its blocks; and every allocation
// made.
namespace {
std::atomic<int> blocksAlive{0};
std::atomic<int> mostBlocksAlive{0};
std::atomic<long> allocations{0};
constexpr std::size_t kCountedSize = korvex::WritableFile::kBlockSize;
// The allocations that may be refused (a ring's blocks, and any block asked
// for where the memory may not be there), counted from 1 once refusals are
// set: those numbered from refusedFirst to refusedLast answer null, as where
// the memory is not there.
std::atomic<int> refusedFirst{0};
std::atomic<int> refusedLast{0};
std::atomic<int> refusableRequests{0};
}  // namespace

[[gnu::noinline]] void* operator new(std::size_t size) {
    void* p = nullptr;
    while ((p = std::malloc(size == 0 ? 1 : size)) == nullptr) {
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
    ++allocations;
    return p;
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

void* operator new(std::size_t size, std::align_val_t alignment) {
    const auto align = static_cast<std::size_t>(alignment);
    void* p = nullptr;
    // As the library's own: the handler is called until it gives room.
    while ((p = std::aligned_alloc(align, (size + align - 1) / align * align)) == nullptr) {
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
    ++allocations;
    if (::malloc_usable_size(p) >= kCountedSize) {
        const int now = ++blocksAlive;
        int most = mostBlocksAlive.load();
        while (now > most && !mostBlocksAlive.compare_exchange_weak(most, now)) {
        }
    }
    return p;
}
void operator delete(void* p, std::align_val_t) noexcept {
    if (p != nullptr && ::malloc_usable_size(p) >= kCountedSize) --blocksAlive;
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t alignment) noexcept { operator delete(p, alignment); }
// The forms that answer null, through the ones above, so that each block is
// counted and freed alike (a sanitizer's own would not pair with them).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    if (refusedFirst.load() != 0) {
        const int request = ++refusableRequests;
        if (request >= refusedFirst.load() && request <= refusedLast.load()) return nullptr;
    }
    try {
        return operator new(size, alignment);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

namespace korvex {
namespace {

using Threads = TextOutput::Threads;

// Refuses the allocations that may be refused, from the first-th to the
// last-th, for the scope's life.
class Refusals {
public:
    Refusals(int first, int last) {
        refusableRequests = 0;
        refusedLast = last;
        refusedFirst = first;
    }
    ~Refusals() { refusedFirst = 0; }
};

// Writes that the system refuses past a size, on a regular file: the
// file-size limit, with its signal ignored, for the scope's life.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limit = saved;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        previous = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
    }

private:
    rlimit saved {};
    void (*previous)(int) = SIG_DFL;
};

// A line of a batch: its bytes, written at the room with what a short copy
// leaves behind them.
void addLine(TextOutput::Lines& lines, const std::string& line) {
    char* room = lines.room();
    std::memcpy(room, line.data(), line.size());
    std::memset(room + line.size(), '?', kCopySlack);
    lines.add(line.size());
}

std::string stored(const std::string& line) {
    std::string text;
    for (char c : line) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return text + "\r\n";
}

class TextOutputTest : public ::testing::TestWithParam<Threads> {
protected:
    // Told to expect an output that a writer thread repays, so that the
    // thread runs where the case allows it.
    std::unique_ptr<TextOutput> create(const std::string& path) {
        std::unique_ptr<TextOutput> out = TextOutput::createFile(path.c_str(), GetParam());
        out->expect(WritableFile::kThreadBytes);
        return out;
    }
    test::TempDir dir;
};

INSTANTIATE_TEST_SUITE_P(Writers, TextOutputTest, ::testing::Values(Threads::WhereTheyHelp, Threads::Never),
                         [](const ::testing::TestParamInfo<Threads>& param) {
                             return param.param == Threads::Never ? "WithoutThread" : "WithThread";
                         });

TEST_P(TextOutputTest, StoresEveryNewlineAsCrLf) {
    const std::string path = dir.file("out.txt");
    {
        std::unique_ptr<TextOutput> out = create(path);
        ASSERT_FALSE(out->isFailed());
        out->writeText("a\nb");
        out->put('\n');
        out->write("\n\nc\r\n", 5);
        out->put('x');
        const std::string lines(3 * WritableFile::kBlockSize, '\n');  // crosses many blocks
        out->write(lines.data(), lines.size());
        EXPECT_TRUE(out->close());
    }
    std::string expected = "a\r\nb\r\n\r\n\r\nc\r\r\nx";
    for (std::size_t i = 0; i < 3 * WritableFile::kBlockSize; ++i) expected += "\r\n";
    EXPECT_EQ(expected, test::readFile(path));
}

TEST_P(TextOutputTest, LargeWritesArriveWhole) {
    const std::string path = dir.file("big.txt");
    std::string expected;
    {
        std::unique_ptr<TextOutput> out = create(path);
        std::string chunk(WritableFile::kBlockSize + 17, 'z');
        for (int i = 0; i < 6; ++i) {
            chunk[static_cast<std::size_t>(i)] = static_cast<char>('A' + i);
            out->write(chunk.data(), chunk.size());
            out->put(static_cast<char>('0' + i));
            expected += chunk;
            expected += static_cast<char>('0' + i);
        }
    }
    EXPECT_EQ(expected, test::readFile(path));
}

TEST(TextOutput, CannotCreateInAMissingDirectory) {
    std::unique_ptr<TextOutput> out = TextOutput::createFile("/nonexistent-dir/out.txt");
    EXPECT_TRUE(out->isFailed());
    EXPECT_FALSE(out->close());
}

TEST_P(TextOutputTest, AFailedWriteIsRememberedAndAnswered) {
    const FileSizeLimit limit(4096);
    std::unique_ptr<TextOutput> out = create(dir.file("limited.txt"));
    ASSERT_FALSE(out->isFailed());
    out->write(std::string(5000, 's').data(), 5000);
    EXPECT_FALSE(out->isFailed());  // still in the buffer
    EXPECT_FALSE(out->flush());
    EXPECT_TRUE(out->isFailed());
    // Lines built in place after the failure go nowhere and do no harm.
    for (int i = 0; i < 3; ++i) {
        TextOutput::Lines lines = out->lines(2, WritableFile::kBlockSize);
        addLine(lines, std::string(WritableFile::kBlockSize, 'x'));
        addLine(lines, "a\nb");
        lines.commit();
    }
    out->writeText("more");
    EXPECT_FALSE(out->close());
    EXPECT_EQ(4096u, test::readFile(dir.file("limited.txt")).size());
}

// Lines one to a batch end in CR LF, and a newline inside one is stored as
// CR LF like any other; a line longer than a block arrives whole.
TEST_P(TextOutputTest, LinesBuiltInPlace) {
    const std::string path = dir.file("lines.txt");
    const std::vector<std::string> lines = {
        "plain", "", "a\nb\n", "\n", std::string(WritableFile::kBlockSize - 3, 'w'),
        std::string(3 * WritableFile::kBlockSize, 'L'), std::string(WritableFile::kBlockSize, '\n'), "end"};
    std::string expected;
    {
        std::unique_ptr<TextOutput> out = create(path);
        for (int round = 0; round < 3; ++round) {
            for (const std::string& line : lines) {
                TextOutput::Lines one = out->lines(1, line.size());
                addLine(one, line);
                one.commit();
                out->put('|');
                expected += stored(line) + "|";
            }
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

// Batches of lines of many lengths, some said to hold no newline and some
// looked at, one of which holds a newline in the middle of its batch, between
// writes of the other kinds, across many blocks and the writer's ring.
TEST_P(TextOutputTest, LinesInBatches) {
    const std::string path = dir.file("runs.txt");
    std::string expected;
    {
        std::unique_ptr<TextOutput> out = create(path);
        for (int run = 0; run < 400; ++run) {
            const std::size_t count = 1 + static_cast<std::size_t>(run % 37) * 29;
            const std::size_t length = static_cast<std::size_t>(run % 101);
            const bool looked = run % 3 == 0;
            TextOutput::Lines lines = out->lines(count, length, !looked);
            for (std::size_t i = 0; i < count; ++i) {
                std::string line(length, static_cast<char>('a' + run % 26));
                if (looked && length > 2 && i == count / 2) line[length / 2] = '\n';
                addLine(lines, line);
                expected += stored(line);
            }
            lines.commit();
            out->writeText("w\n");
            expected += "w\r\n";
        }
        EXPECT_TRUE(out->close());
    }
    EXPECT_EQ(expected, test::readFile(path));
}

// The writer's failure reaches the stream within the blocks in flight.
TEST_P(TextOutputTest, AFailedWriteIsSeenWithinTheBlocksInFlight) {
    const FileSizeLimit limit(3 * WritableFile::kBlockSize);
    std::unique_ptr<TextOutput> out = create(dir.file("limited.txt"));
    std::size_t blocks = 0;
    for (; blocks < 20 * BlockRing::kBlocks && !out->isFailed(); ++blocks) {
        for (std::size_t i = 0; i < WritableFile::kBlockSize / 100 && !out->isFailed(); ++i) {
            TextOutput::Lines lines = out->lines(1, 98);
            addLine(lines, std::string(98, 'x'));
            lines.commit();
        }
    }
    EXPECT_TRUE(out->isFailed());
    EXPECT_LE(blocks, 3 + BlockRing::kBlocks + 2);
    EXPECT_FALSE(out->close());
}

// With the stream's own, the ring holds at most kRingBlocks blocks, however
// fast the lines come.
TEST_P(TextOutputTest, TheRingHoldsItsBlocksAndNoMore) {
    const int before = blocksAlive.load();
    mostBlocksAlive = before;
    {
        std::unique_ptr<TextOutput> out = create(dir.file("ring.txt"));
        const std::string block(WritableFile::kBlockSize, 'r');
        for (int i = 0; i < 40; ++i) out->write(block.data(), block.size());
        EXPECT_TRUE(out->close());
    }
    EXPECT_LE(mostBlocksAlive.load() - before, static_cast<int>(GetParam() == Threads::Never ? 1 : BlockRing::kBlocks));
    EXPECT_EQ(before, blocksAlive.load());
}

// Where the ring cannot have a block (its first, its second, its third, a
// few, or every one from some on), the lines still arrive in their order:
// the blocks in flight are written before the listing's thread writes the
// block it has.
TEST_P(TextOutputTest, ARefusedBlockLeavesTheLinesInTheirOrder) {
    struct Refused {
        int first;
        int last;
    };
    const Refused kCases[] = {{1, 1}, {2, 2}, {3, 3}, {3, 3}, {3, 6}, {4, 4}, {5, 1 << 30}, {3, 3}};
    std::vector<std::string> lines;
    std::string expected;
    for (int i = 0; i < 1000; ++i) {
        lines.push_back(test::numbered("line ", i) + std::string(3 * 4096, static_cast<char>('a' + i % 26)));
        expected += lines.back() + "\r\n";
    }
    for (const Refused& refused : kCases) {
        SCOPED_TRACE(std::to_string(refused.first) + " to " + std::to_string(refused.last));
        const std::string path = dir.file("refused.txt");
        {
            std::unique_ptr<TextOutput> out = create(path);
            const Refusals refusals(refused.first, refused.last);
            // Lines of a few pages, built faster than the writer writes them,
            // so that blocks are in flight when one is refused.
            for (const std::string& line : lines) {
                TextOutput::Lines one = out->lines(1, line.size(), true);
                addLine(one, line);
                one.commit();
            }
            EXPECT_TRUE(out->close());
        }
        EXPECT_TRUE(expected == test::readFile(path)) << "not the lines in their order";
    }
}

// A line longer than a block, while the writer thread runs, takes a block of
// its own size: a spare the ring holds, smaller, is no room for it. Where
// that block cannot be had, from the ring's third on, the ring ends and the
// listing's thread writes.
TEST_P(TextOutputTest, ALineLongerThanABlockAmongShortOnes) {
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "the ring's blocks refused from the third on" : "every block to be had");
        const std::string path = dir.file("long.txt");
        std::string expected;
        {
            std::unique_ptr<TextOutput> out = create(path);
            const Refusals refusals(refused ? 3 : 0, 1 << 30);
            for (int round = 0; round < 4; ++round) {
                for (int i = 0; i < 20000; ++i) {
                    TextOutput::Lines lines = out->lines(1, 100);
                    const std::string line = test::numbered("short ", i);
                    addLine(lines, line);
                    lines.commit();
                    expected += line + "\r\n";
                }
                const std::string line(2 * WritableFile::kBlockSize + 4096 * round + 7, static_cast<char>('A' + round));
                TextOutput::Lines lines = out->lines(1, line.size(), true);
                addLine(lines, line);
                lines.commit();
                expected += line + "\r\n";
            }
            EXPECT_TRUE(out->close());
        }
        EXPECT_TRUE(expected == test::readFile(path)) << "the lines differ";
    }
}

// The ring never hands out a block smaller than asked, whatever sizes its
// spares have, and holds no more than its blocks.
TEST(BlockRingTest, TakesABlockOfTheSizeAskedOrLarger) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(null, 0);
    {
        BlockRing ring;
        if (!ring.start(null)) GTEST_SKIP() << "no thread can be started here";
        const std::size_t kSizes[] = {4096, 3 * 4096, 4096, 40 * 4096, 40 * 4096, 2 * 4096, 100 * 4096, 4096, 100 * 4096};
        for (const std::size_t size : kSizes) {
            PageBuffer block = ring.take(size);
            ASSERT_GE(block.size(), size);
            std::memset(block.data(), 'r', size);
            ring.send(std::move(block), size);
        }
        EXPECT_TRUE(ring.wait());
        ring.stop();
    }
    ::close(null);
}

std::size_t threadCount() {
    std::size_t count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(tasks)) count += entry->d_name[0] != '.';
        ::closedir(tasks);
    }
    return count;
}

// The threads a stream starts where a writer thread helps: one, or none in
// a build without the thread, whose tests then check only that none starts
// and skip at their end.
constexpr std::size_t kHelpingThreads = devices::kWriterThread ? 1 : 0;
constexpr const char* kNoWriterThread = "this build has no writer thread: checked only that none starts";

// Writes blocks of bytes to a stream told to expect so many (0: told
// nothing), and tells how many threads the stream added while it was open.
std::size_t threadsAddedWriting(int fd, std::size_t blocks = 2 * BlockRing::kBlocks,
                                std::uint64_t expected = WritableFile::kThreadBytes) {
    const std::size_t before = threadCount();
    TextOutput out(fd, false, true);
    if (expected != 0) out.expect(expected);
    const std::string block(WritableFile::kBlockSize, 'b');
    for (std::size_t i = 0; i < blocks; ++i) out.write(block.data(), block.size());
    const std::size_t during = threadCount();
    out.close();
    EXPECT_EQ(before, threadCount()) << "a writer thread outlived its stream";
    return during - before;
}

// A writer thread where the process has several processors and the output
// is a regular file; none on one processor, none for a terminal, a pipe or a
// device.
TEST(TextOutput, AWriterThreadOnlyWhereItHelps) {
    KORVEX_SKIP_UNDER_EMULATOR("the process's threads include the emulator's own, and one that ended may linger");
    cpu_set_t all;
    ASSERT_EQ(0, ::sched_getaffinity(0, sizeof all, &all));
    const int memory = ::memfd_create("korvex-test", 0);
    ASSERT_GE(memory, 0);
    if (CPU_COUNT(&all) > 1) {
        EXPECT_EQ(kHelpingThreads, threadsAddedWriting(memory));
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

    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(null, 0);
    EXPECT_EQ(0u, threadsAddedWriting(null));
    ::close(null);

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
    EXPECT_EQ(0u, threadsAddedWriting(side));
    ::close(side);
    ::close(terminal);
    if (!devices::kWriterThread) GTEST_SKIP() << kNoWriterThread;
}

// Flushing and closing allocate nothing, with the writer thread and
// without: the out-of-memory handler finishes the output through them.
TEST_P(TextOutputTest, FlushAndCloseAllocateNothing) {
    std::unique_ptr<TextOutput> out = create(dir.file("out.txt"));
    const std::string block(WritableFile::kBlockSize, 'f');
    // A flush within the first block, after it, as the writer thread starts
    // and once it runs.
    for (int blocks = 0; blocks < 6; ++blocks) {
        SCOPED_TRACE(blocks);
        out->writeText("a tail of less than a block\n");
        const long before = allocations.load();
        EXPECT_TRUE(out->flush());
        EXPECT_EQ(before, allocations.load()) << "flush allocated";
        out->write(block.data(), block.size());
    }
    out->writeText("a last line\n");
    const long before = allocations.load();
    EXPECT_TRUE(out->close());
    EXPECT_TRUE(out->close());
    EXPECT_EQ(before, allocations.load()) << "close allocated";
}

// The thread starts only where the output is expected to pass kThreadBytes:
// told one byte less, or nothing, a stream that then writes more starts none.
TEST(TextOutput, AWriterThreadOnlyForAnOutputExpectedLarge) {
    KORVEX_SKIP_UNDER_EMULATOR("the process's threads include the emulator's own, and one that ended may linger");
    cpu_set_t all;
    ASSERT_EQ(0, ::sched_getaffinity(0, sizeof all, &all));
    if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "this process runs on one processor: no writer thread starts";
    const int memory = ::memfd_create("korvex-test", 0);
    ASSERT_GE(memory, 0);
    const std::uint64_t large = WritableFile::kThreadBytes;
    const std::size_t pastIt = static_cast<std::size_t>(large / WritableFile::kBlockSize) + 2;
    EXPECT_EQ(kHelpingThreads, threadsAddedWriting(memory, pastIt, large));
    EXPECT_EQ(0u, threadsAddedWriting(memory, pastIt, large - 1));
    EXPECT_EQ(0u, threadsAddedWriting(memory, pastIt, 0));
    ::close(memory);
    if (!devices::kWriterThread) GTEST_SKIP() << kNoWriterThread;
}

// A listing tells its output how large it may grow, from the header's count
// and the line's length: one of one and a half blocks starts no thread, one
// of a few blocks more than the thread's bound starts one, and one whose
// header counts few records starts none however many the file holds. A line
// of names that fills the first block by itself (a field listed many times)
// is told the same, before it is written.
TEST(TextOutput, AListingStartsAWriterThreadOnlyWhereItPassesAFewBlocks) {
    KORVEX_SKIP_UNDER_EMULATOR("the process's threads include the emulator's own, and one that ended may linger");
    cpu_set_t all;
    ASSERT_EQ(0, ::sched_getaffinity(0, sizeof all, &all));
    if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "this process runs on one processor: no writer thread starts";
    test::TempDir dir;
    // Lines of 98 bytes and CR LF.
    auto table = [&](const std::string& name, std::size_t records, std::uint32_t counted) {
        test::TableImage image;
        image.field("VALUE", 'C', 98);
        for (std::size_t i = 0; i < records; ++i) image.record({test::numbered("value ", static_cast<int>(i))});
        image.declaredCount(counted);
        return dir.write(name, image.build());
    };
    const std::size_t perBlock = WritableFile::kBlockSize / 100;
    const std::size_t fewBlocks = static_cast<std::size_t>(WritableFile::kThreadBytes / WritableFile::kBlockSize + 2) * perBlock;
    // The field listed so many times that the line of names alone passes
    // the first block: each copy is 98 bytes and a tab.
    const std::size_t copies = WritableFile::kSmallBlockSize / 99 + 1;
    const std::size_t wideLines = static_cast<std::size_t>(WritableFile::kThreadBytes / (copies * 99)) + 2;
    std::string copiesList = "1";
    for (std::size_t i = 1; i < copies; ++i) copiesList += ",1";
    struct Case {
        const char* name;
        std::size_t records;
        std::uint32_t counted;
        std::size_t threads;
        std::size_t copies;  // of the field in each line
    };
    const Case kCases[] = {
        {"one and a half blocks", perBlock * 3 / 2, static_cast<std::uint32_t>(perBlock * 3 / 2), 0, 1},
        {"a few blocks", fewBlocks, static_cast<std::uint32_t>(fewBlocks), kHelpingThreads, 1},
        {"few records counted", fewBlocks, static_cast<std::uint32_t>(perBlock), 0, 1},
        {"a line of names longer than the first block", wideLines, static_cast<std::uint32_t>(wideLines), kHelpingThreads, copies},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = table(std::string(c.name) + ".dbf", c.records, c.counted);
        const int memory = ::memfd_create("korvex-test", 0);
        ASSERT_GE(memory, 0);
        const std::size_t before = threadCount();
        {
            TextOutput out(memory, false, true);
            TableFormatter formatter(out, path.c_str(), false, false, c.copies > 1, copiesList.c_str());
            ASSERT_FALSE(formatter.errorFlag());
            formatter.writeHeader();
            formatter.writeRecords();
            EXPECT_EQ(c.threads, threadCount() - before);
            EXPECT_TRUE(out.close());
        }
        EXPECT_EQ(static_cast<off_t>((std::min<std::size_t>(c.records, c.counted) + 1) * (c.copies * 99 + 1)), ::lseek(memory, 0, SEEK_END));
        ::close(memory);
    }
    if (!devices::kWriterThread) GTEST_SKIP() << kNoWriterThread;
}

}  // namespace
}  // namespace korvex
