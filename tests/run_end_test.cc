// However a run ends (the listing whole, a failed write, the file-size limit,
// a full disk, any signal that ends a process, killed outright), its output
// file holds the listing or a prefix of it, and no space past its end.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <sched.h>
#include <string>
#include <algorithm>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>
#include <unistd.h>

#include "platform/devices.h"
#include "test_support.h"

namespace korvex {
namespace {

using test::runKorvex;

// The signals whose default action ends the process and that a user, a shell
// or the system sends to end one, or that a write raises (a broken pipe, the
// file-size limit).
constexpr int kTerminatingSignals[] = {SIGINT,    SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                                       SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPIPE, SIGABRT};

// Bytes allocated to the file beyond its last page: the extents the file
// system maps there, or, where it cannot tell (no FIEMAP), the blocks it
// counts beyond the file's pages, which may include its own bookkeeping.
long long spaceAfterEnd(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return -1;
    }
    const unsigned long long pages = (static_cast<unsigned long long>(info.st_size) + 4095) / 4096 * 4096;
    constexpr unsigned kExtents = 512;
    std::vector<unsigned char> request(sizeof(fiemap) + kExtents * sizeof(fiemap_extent));
    long long past = 0;
    bool known = false;
    for (unsigned long long from = pages;;) {
        std::fill(request.begin(), request.end(), 0);
        auto* map = reinterpret_cast<fiemap*>(request.data());
        map->fm_start = from;
        map->fm_length = FIEMAP_MAX_OFFSET - from;
        map->fm_flags = FIEMAP_FLAG_SYNC;
        map->fm_extent_count = kExtents;
        if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) break;
        known = true;
        if (map->fm_mapped_extents == 0) break;
        bool last = false;
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
            const fiemap_extent& e = map->fm_extents[i];
            const unsigned long long begin = std::max<unsigned long long>(e.fe_logical, pages);
            if (e.fe_logical + e.fe_length > begin) past += static_cast<long long>(e.fe_logical + e.fe_length - begin);
            from = e.fe_logical + e.fe_length;
            last = last || (e.fe_flags & FIEMAP_EXTENT_LAST) != 0;
        }
        if (last) break;
    }
    ::close(fd);
    if (known) return past;
    return info.st_blocks * 512LL - static_cast<long long>(pages);
}

class RunEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        options.workDir = dir.path();
        options.timeoutSeconds = 60;
        if (!sparseTable("huge", 100000000) || !sparseTable("large", 5000000)) {
            GTEST_SKIP() << "this file system holds no sparse table of 200 MB";
        }
    }

    // A table of records that the file system need not store: the listing
    // takes long enough (300 MB for huge) to be ended part-way.
    bool sparseTable(const std::string& name, std::uint32_t records) {
        test::TableImage image;
        image.field("N", 'C', 1).declaredCount(records).endMarker(false);
        const std::string path = dir.write(name + ".dbf", image.build());
        return ::truncate(path.c_str(), image.headerLength() + records * 2ll) == 0;
    }

    test::RunResult runUntil(const std::vector<std::string>& args, int signal, std::uint64_t bytes,
                             const std::string& output) {
        // The signal waits for this run's bytes, not an earlier run's.
        if (!options.stdoutAppends) ::unlink(dir.file(output).c_str());
        test::RunOptions o = options;
        o.signal = signal;
        o.signalFile = dir.file(output);
        o.signalBytes = bytes;
        return runKorvex(args, o);
    }

    test::TempDir dir;
    test::RunOptions options;
};

// A mask listing of 100-byte records, ten values to a line: about 60 MB
// from 10 MB of table, written fast, in runs and by the writer thread.
class BusyListing {
public:
    explicit BusyListing(const test::TempDir& dir) {
        test::TableImage image;
        image.field("NAME", 'C', 60).field("CODE", 'C', 39);
        for (int i = 0; i < 100000; ++i) {
            const std::string name = test::numbered("record ", i);
            image.record({name, name + "|" + name}, i % 97 == 0);
        }
        dir.write("busy.dbf", image.build());
    }
    std::vector<std::string> args(const std::string& output = "") const {
        std::vector<std::string> words = {"/m", "$+ $1$1$1$1$1$1$1$1$1$2", "busy"};
        if (!output.empty()) words.push_back(output);
        return words;
    }
};

// Whether text is the start of whole.
bool isPrefix(const std::string& text, const std::string& whole) {
    return text.size() <= whole.size() && whole.compare(0, text.size(), text) == 0;
}

TEST_F(RunEndTest, AListingThatEndsLeavesNoSpacePastTheEnd) {
    test::RunResult r = runKorvex({"large", "out"}, options);
    ASSERT_EQ(0, r.exitCode);
    EXPECT_EQ(3u + 5000000u * 2u, test::readFile(dir.file("out.txt")).size());
    EXPECT_LE(spaceAfterEnd(dir.file("out.txt")), 0);
}

TEST_F(RunEndTest, EverySignalThatEndsARunActsByItsDefault) {
    for (int signal : kTerminatingSignals) {
        SCOPED_TRACE(::strsignal(signal));
        const test::RunResult r = runUntil({"huge", "ended"}, signal, 2 << 20, "ended.txt");
        EXPECT_EQ(signal, r.signal);
        EXPECT_LE(spaceAfterEnd(dir.file("ended.txt")), 0);
        EXPECT_TRUE(test::isListingPrefixOfNuls(test::readFile(dir.file("ended.txt"))));
    }
}

// A terminating signal while blocks are in flight, at any moment: sent to
// the process, to the writer's thread, or to the process stopped and then
// continued (Ctrl-Z, then kill %1). The run ends by the signal, and the file
// holds a prefix of the listing, no zero byte that the listing did not
// write, and no space past its end; for a named file and for standard output
// sent to a file, with the thread and on one processor. A build without the
// writer thread takes every delivery but those to the thread.
TEST_F(RunEndTest, ASignalWhileWritesAreInFlightLeavesAPrefix) {
    const BusyListing busy(dir);
    test::RunResult whole = runKorvex(busy.args("whole"), options);
    ASSERT_EQ(0, whole.exitCode);
    const std::string listing = test::readFile(dir.file("whole.txt"));
    ASSERT_GT(listing.size(), 50u << 20);

    struct Delivery {
        const char* name;
        bool stopFirst;
        bool otherThread;
        bool oneProcessor;
    };
    std::vector<Delivery> deliveries = {
        {"to the process", false, false, false},
        {"stopped, signalled, continued", true, false, false},
        {"stopped, signalled, continued on one processor", true, false, true},
    };
    if (test::underEmulator()) {
        // The emulator's own threads are among the process's: a thread other
        // than the first may be one of them.
        std::cout << "not under the emulator: a signal to the writer's thread, which cannot be told apart\n";
    } else if (!devices::kWriterThread) {
        std::cout << "built without the writer thread: no signal to it (skipped at the end)\n";
    } else if (test::severalProcessors()) {
        deliveries.push_back({"to the writer's thread", false, true, false});
        deliveries.push_back({"to the writer's thread, stopped", true, true, false});
    } else {
        std::cout << "one processor: no writer thread to send a signal to\n";
    }
    int trial = 0;
    int missed = 0;
    for (const Delivery& d : deliveries) {
        for (const bool named : {true, false}) {
            for (int signal : kTerminatingSignals) {
                SCOPED_TRACE(std::string(d.name) + (named ? ", named file, " : ", standard output, ") + ::strsignal(signal));
                test::RunOptions o = options;
                o.stopFirst = d.stopFirst;
                o.signalOtherThread = d.otherThread;
                o.oneProcessor = d.oneProcessor;
                if (!named) o.stdoutFile = dir.file("ended.txt");
                // From the second block on, at places that move each trial.
                ++trial;
                const std::uint64_t at = (2u << 20) + static_cast<std::uint64_t>(trial % 16) * (1u << 20) + 4099u * trial;
                ::unlink(dir.file("ended.txt").c_str());
                o.signal = signal;
                o.signalFile = dir.file("ended.txt");
                o.signalBytes = at;
                const test::RunResult r = runKorvex(busy.args(named ? "ended" : ""), o);
                const std::string text = test::readFile(dir.file("ended.txt"));
                if (r.signalMissed) {
                    // The thread, or the run, ended before the signal could
                    // reach it: then the listing is whole.
                    ++missed;
                    EXPECT_EQ(0, r.exitCode);
                    EXPECT_TRUE(text == listing);
                    continue;
                }
                EXPECT_EQ(signal, r.signal) << "exit code " << r.exitCode << " with " << text.size() << " of " << listing.size()
                                            << " bytes, sent at " << at << "; " << r.err;
                EXPECT_TRUE(isPrefix(text, listing)) << "first difference at "
                                                     << std::mismatch(text.begin(), text.end(), listing.begin()).first - text.begin();
                EXPECT_LE(spaceAfterEnd(dir.file("ended.txt")), 0);
            }
        }
    }
    EXPECT_LT(missed, trial / 10) << "too few runs took their signal";
    if (!devices::kWriterThread) GTEST_SKIP() << "this build has no writer thread: no signal sent to it";
}

// Standard output shared with another process's writer on the same open
// file (a background job writing to the same "> file"): none of its bytes
// turn to zeros, and the listing arrives whole among them.
TEST_F(RunEndTest, ASharedStandardOutputKeepsTheOtherWritersBytes) {
    const BusyListing busy(dir);
    ASSERT_EQ(0, runKorvex(busy.args("whole"), options).exitCode);
    const std::string listing = test::readFile(dir.file("whole.txt"));
    const std::string out = dir.file("shared.txt");
    test::RunOptions o = options;
    o.stdoutFile = out;
    for (bool oneProcessor : {false, true}) {
        o.oneProcessor = oneProcessor;
        // The launcher writes "#" lines for as long as the listing runs,
        // on the descriptor it passes on.
        o.launcher = {"/bin/sh", "-c", "\"$0\" \"$@\" & k=$!; while kill -0 $k 2>/dev/null; do echo '#'; done; wait $k"};
        const test::RunResult r = runKorvex(busy.args(), o);
        ASSERT_EQ(0, r.exitCode) << r.err;
        std::string text = test::readFile(out);
        EXPECT_EQ(std::string::npos, text.find('\0')) << "zeros at " << text.find('\0');
        std::size_t others = 0;
        std::string mine;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t next = text.find("#\n", at);
            mine.append(text, at, (next == std::string::npos ? text.size() : next) - at);
            if (next == std::string::npos) break;
            ++others;
            at = next + 2;
        }
        EXPECT_GT(others, 0u);
        EXPECT_TRUE(mine == listing) << "the listing's bytes differ at "
                                     << std::mismatch(mine.begin(), mine.end(), listing.begin()).first - mine.begin();
    }
}

TEST_F(RunEndTest, AnIgnoredSignalStaysIgnored) {
    options.ignoredSignals = {SIGHUP, SIGUSR1};
    for (int signal : options.ignoredSignals) {
        const test::RunResult r = runUntil({"large", "out"}, signal, 2 << 20, "out.txt");
        EXPECT_EQ(0, r.exitCode) << ::strsignal(signal);
        EXPECT_EQ(3u + 5000000u * 2u, test::readFile(dir.file("out.txt")).size());
        EXPECT_LE(spaceAfterEnd(dir.file("out.txt")), 0);
    }
}

// A run killed outright runs no code: it leaves what it wrote.
TEST_F(RunEndTest, AKilledRunLeavesAPrefix) {
    for (std::uint64_t at : {1u << 20, 8u << 20, 40u << 20}) {
        const test::RunResult r = runUntil({"huge", "killed"}, SIGKILL, at, "killed.txt");
        EXPECT_EQ(SIGKILL, r.signal);
        EXPECT_LE(spaceAfterEnd(dir.file("killed.txt")), 0) << at;
        EXPECT_TRUE(test::isListingPrefixOfNuls(test::readFile(dir.file("killed.txt"))));
    }
}

// Standard output sent to a file (> file) ends as a named file does; a file
// appended to (>> file) keeps every byte it held.
TEST_F(RunEndTest, StandardOutputSentToAFile) {
    const std::string out = dir.file("stdout.txt");
    options.stdoutFile = out;
    test::RunResult r = runKorvex({"large"}, options);
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ(3u + 5000000u * 2u, test::readFile(out).size());
    EXPECT_LE(spaceAfterEnd(out), 0);

    r = runUntil({"huge"}, SIGTERM, 2 << 20, "stdout.txt");
    EXPECT_EQ(SIGTERM, r.signal);
    EXPECT_LE(spaceAfterEnd(out), 0);
    EXPECT_TRUE(test::isListingPrefixOfNuls(test::readFile(out)));

    r = runUntil({"huge"}, SIGKILL, 4 << 20, "stdout.txt");
    EXPECT_EQ(SIGKILL, r.signal);
    EXPECT_LE(spaceAfterEnd(out), 0);
    EXPECT_TRUE(test::isListingPrefixOfNuls(test::readFile(out)));

    dir.write("stdout.txt", "kept\n");
    options.stdoutAppends = true;
    r = runUntil({"huge"}, SIGTERM, 2 << 20, "stdout.txt");
    EXPECT_EQ(SIGTERM, r.signal);
    const std::string text = test::readFile(out);
    EXPECT_EQ("kept\n", text.substr(0, 5));
    EXPECT_TRUE(test::isListingPrefixOfNuls(text.substr(5)));
    EXPECT_LE(spaceAfterEnd(out), 0);

    // Empty, so that its end is where the appending starts.
    dir.write("stdout.txt", "");
    r = runUntil({"huge"}, SIGKILL, 4 << 20, "stdout.txt");
    EXPECT_EQ(SIGKILL, r.signal);
    EXPECT_LE(spaceAfterEnd(out), 0);
    EXPECT_TRUE(test::isListingPrefixOfNuls(test::readFile(out)));
}

TEST_F(RunEndTest, NothingIsAllocatedPastTheFileSizeLimit) {
    options.fileSizeLimit = 3 << 20;
    // The limit's own signal ends the run at the limit.
    test::RunResult r = runKorvex({"huge", "limited"}, options);
    EXPECT_EQ(SIGXFSZ, r.signal);
    EXPECT_EQ(3u << 20, test::readFile(dir.file("limited.txt")).size());
    EXPECT_LE(spaceAfterEnd(dir.file("limited.txt")), 0);

    // Ignored, it leaves a failed write, reported.
    options.ignoredSignals = {SIGXFSZ};
    r = runKorvex({"huge", "full"}, options);
    EXPECT_EQ(std::string(test::kBanner) + "korvex error: cannot write on the output file full.txt \r\n", r.err);
    EXPECT_EQ(1, r.exitCode);
    EXPECT_LE(spaceAfterEnd(dir.file("full.txt")), 0);

    // Killed short of the limit, nothing lies past what was written.
    options.ignoredSignals.clear();
    options.fileSizeLimit = (3 << 20) + (1 << 19);
    r = runUntil({"huge", "killed"}, SIGKILL, 2 << 20, "killed.txt");
    EXPECT_EQ(SIGKILL, r.signal);
    const std::size_t size = test::readFile(dir.file("killed.txt")).size();
    EXPECT_LE((size + 4095) / 4096 * 4096 + static_cast<std::size_t>(spaceAfterEnd(dir.file("killed.txt"))),
              options.fileSizeLimit);
}

// A small file system of its own, nearly full: the listing, which fits, ends
// well and leaves nothing past its end.
TEST_F(RunEndTest, ANearlyFullFileSystemKeepsNoSpacePastTheEnd) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system of its own needs root";
    const std::string image = dir.file("fs.img");
    const std::string mountPoint = dir.file("mnt");
    const std::string make = "truncate -s 32M " + image + " && mkfs.ext4 -q " + image + " 2>/dev/null && mkdir " +
                             mountPoint + " && mount -o loop " + image + " " + mountPoint + " 2>/dev/null";
    if (std::system(make.c_str()) != 0) GTEST_SKIP() << "no loop-mounted ext4 file system here";
    struct Unmount {
        std::string point;
        ~Unmount() {
            if (std::system(("umount " + point).c_str()) != 0) ADD_FAILURE() << "cannot unmount " << point;
        }
    } unmount{mountPoint};
    // 1,000 KiB left free; the listing takes about 600 KiB.
    const std::string fill = "avail=$(df --output=avail -k " + mountPoint + " | tail -1); fallocate -l $(( (avail - 1000) * 1024 )) " +
                             mountPoint + "/fill";
    ASSERT_EQ(0, std::system(fill.c_str()));
    test::TableImage some;
    some.field("NAME", 'C', 100);
    std::string expected = "NAME" + std::string(96, ' ') + "\r\n";
    for (int i = 0; i < 6000; ++i) {
        const std::string value = test::numbered("record ", i);
        some.record({value});
        expected += value + std::string(100 - value.size(), ' ') + "\r\n";
    }
    dir.write("some.dbf", some.build());
    const test::RunResult r = runKorvex({"some", "mnt/out"}, options);
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ(expected, test::readFile(mountPoint + "/out.txt"));
    EXPECT_LE(spaceAfterEnd(mountPoint + "/out.txt"), 0);
}

// A file system of its own mounted for a test, unmounted with it.
class Mount {
public:
    Mount(const std::string& point, const std::string& command) : where(point) {
        mounted = ::mkdir(point.c_str(), 0755) == 0 && std::system((command + " " + point + " 2>/dev/null").c_str()) == 0;
    }
    ~Mount() {
        if (mounted && std::system(("umount " + where).c_str()) != 0) ADD_FAILURE() << "cannot unmount " << where;
        ::rmdir(where.c_str());
    }
    bool ok() const { return mounted; }

private:
    std::string where;
    bool mounted = false;
};

// Where the file system runs out of room part-way (a small tmpfs, about as
// large as the listing) or allocates nothing ahead (ramfs): a run that exits
// 0 wrote the listing exactly; one that fails reports it and leaves a prefix. Neither leaves zeros or space past the end; with the
// writer thread and on one processor, for a named file and standard output.
TEST_F(RunEndTest, RefusedAllocationsLeaveTheListingOrAPrefix) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system of its own needs root";
    test::TableImage image;
    image.field("NAME", 'C', 100);
    // About 10 MB of listing, counted in the header as one past the bytes a
    // writer thread repays.
    for (int i = 0; i < 100000; ++i) image.record({test::numbered("record ", i)});
    image.declaredCount(test::countPastTheThreadsBound(100000, 100));
    dir.write("some.dbf", image.build());
    ASSERT_EQ(0, runKorvex({"some", "whole"}, options).exitCode);
    const std::string listing = test::readFile(dir.file("whole.txt"));
    const std::size_t kib = listing.size() >> 10;

    std::vector<std::string> systems = {"mount -t ramfs ramfs"};
    for (std::size_t size = kib - 400; size <= kib + 400; size += 100) {
        systems.push_back("mount -t tmpfs -o size=" + std::to_string(size) + "k tmpfs");
    }
    int listed = 0;
    int failed = 0;
    for (const std::string& system : systems) {
        for (const bool oneProcessor : {false, true}) {
            for (const bool named : {true, false}) {
                SCOPED_TRACE(system + (oneProcessor ? ", one processor" : "") + (named ? ", named file" : ", standard output"));
                const Mount mount(dir.file("mnt"), system);
                if (!mount.ok()) GTEST_SKIP() << "cannot " << system;
                test::RunOptions o = options;
                o.oneProcessor = oneProcessor;
                if (!named) o.stdoutFile = dir.file("mnt/out.txt");
                const test::RunResult r = runKorvex(named ? std::vector<std::string>{"some", "mnt/out"} : std::vector<std::string>{"some"}, o);
                const std::string text = test::readFile(dir.file("mnt/out.txt"));
                if (r.exitCode == 0) {
                    EXPECT_TRUE(text == listing) << "exit 0 with a listing of " << text.size() << " bytes";
                    ++listed;
                } else {
                    EXPECT_EQ(1, r.exitCode);
                    EXPECT_EQ(std::string(test::kBanner) + "korvex error: cannot write on the output file " +
                                  (named ? "mnt/out.txt " : "") + "\r\n",
                              r.err);
                    EXPECT_TRUE(isPrefix(text, listing));
                    ++failed;
                }
                EXPECT_EQ(std::string::npos, text.find('\0'));
                EXPECT_LE(spaceAfterEnd(dir.file("mnt/out.txt")), 0);
            }
        }
    }
    EXPECT_GT(listed, 0);
    EXPECT_GT(failed, 0);
}

}  // namespace
}  // namespace korvex
