#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sched.h>
#include <new>
#include <unistd.h>

#include "app/error_reporter.h"
#include "test_support.h"

namespace korvex {
namespace {

struct NameCase {
    const char* path;
    const char* name;
};

TEST(ProgramName, IsTheLowerCaseStemOfTheLastComponent) {
    const NameCase cases[] = {
        {"D:\\TOOLS\\KORVEX.EXE", "korvex"},
        {"KORVEX", "korvex"},
        {"/usr/local/bin/korvex", "korvex"},
        {"./build/Korvex", "korvex"},
        {"LONGPROGRAMNAME.EXE", "longprog"},  // 8 characters at most
        {"A.B.EXE", "a.b"},                   // up to the last dot
        {"c:KORVEX.EXE", "korvex"},           // drive prefix
        {"dir.d/tool", "tool"},               // a dot in a directory does not count
        {"x/", ""},
        {"", ""},
        {".hidden", ""},
        {"Ab1_-Z", "ab1_-z"},
    };
    for (const NameCase& c : cases) {
        char name[9];
        makeProgramName(name, c.path);
        EXPECT_STREQ(c.name, name) << c.path;
    }
    char name[9];
    makeProgramName(name, nullptr);
    EXPECT_STREQ("", name);
}

struct LineCase {
    const char* programPath;
    const char* line;
};

// The error line as it reaches the error stream, through the built program.
TEST(ErrorLine, StartsWithTheProgramNameAndEndsWithABlank) {
    const LineCase cases[] = {
        {"/opt/TOOLS/KORVEX.EXE", "korvex error: unknown switch. \r\n"},
        {"converter-tool", "converte error: unknown switch. \r\n"},
        {"A.B.EXE", "a.b error: unknown switch. \r\n"},
        {"", " error: unknown switch. \r\n"},
    };
    for (const LineCase& c : cases) {
        test::RunOptions options;
        options.programPath = c.programPath;
        const test::RunResult r = test::runKorvex({"/x"}, options);
        EXPECT_EQ(std::string(test::kBanner) + c.line, r.err) << c.programPath;
        EXPECT_EQ(1, r.exitCode);
    }
}

TEST(ErrorLine, WithoutAnyArgumentWordHasAnEmptyName) {
    if (!test::emulatorPrefix().empty()) {
        GTEST_SKIP() << "the emulator or the loader that starts the program gives it at least its own name as word 0";
    }
    test::RunOptions options;
    options.noArguments = true;
    const test::RunResult r = test::runKorvex({}, options);
    EXPECT_EQ(std::string(test::kBanner) + " error: missing file name (use /h to see the help). \r\n", r.err);
    EXPECT_EQ(1, r.exitCode);
}

TEST(OutOfMemoryDeathTest, EndsWithItsMessageAndExitCodeOne) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's allocator ends the process itself on a failed allocation";
#endif
    EXPECT_EXIT(
        {
            ErrorReporter reporter("korvex");
            // Called through a pointer, so that no compiler can leave the
            // allocation out. More than half the address space, which no
            // allocator grants (a quarter of it a 32-bit system may).
            void* (*volatile allocate)(std::size_t) = ::operator new;
            static_cast<char*>(allocate(static_cast<std::size_t>(PTRDIFF_MAX) + 1))[0] = 1;
        },
        ::testing::ExitedWithCode(1), "Fatal error: not enough memory\\.");
}

// Under any limit on the address space, from the loader's least up to where
// the listings run, a run lists the table whole or ends with the memory
// message and exit code 1, having written a prefix of the listing; never by a
// signal. Below the loader's least the program never starts: the loader says
// so and exits with 127. Lines shorter than a block and longer than one, with
// the writer thread and on one processor.
TEST(OutOfMemory, EveryAddressSpaceLimitEndsInTheListingOrTheMessage) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves far more address space than any limit tried here";
#endif
    KORVEX_SKIP_UNDER_EMULATOR("qemu keeps a limit on the address space to itself, the program never meets it");
    test::TempDir dir;
    test::TableImage image;
    image.field("NAME", 'C', 30).field("QTY", 'N', 5).field("SOLD", 'D', 8);
    // About 9 MB of tabular listing, whose header counts records enough for
    // a listing past the bytes a writer thread repays, so that the thread
    // starts (the listing ends with the records the file holds).
    for (int i = 0; i < 200000; ++i) image.record({test::numbered("item ", i), "12", "19991231"});
    image.declaredCount(test::countPastTheThreadsBound(200000, 40));
    dir.write("t.dbf", image.build());
    // Lines of 537,601 bytes, longer than a block: one field of 255 bytes
    // listed 2,100 times. Six records make 3.8 MB, which starts no thread;
    // twenty, counted as a listing past the thread's bound, start one.
    for (const int records : {6, 20}) {
        test::TableImage wide;
        wide.field("WIDE", 'C', 255);
        for (int i = 0; i < records; ++i) wide.record({test::numbered("wide ", i) + std::string(200, '.') + test::numbered(" end ", i)});
        if (records == 20) wide.declaredCount(test::countPastTheThreadsBound(20, 537601));
        dir.write("wide" + std::to_string(records) + ".dbf", wide.build());
    }
    std::string wideList = "1";
    for (int i = 1; i < 2100; ++i) wideList += ",1";
    // Each listing to standard output of several kinds, or to a named file.
    enum class Out { Pipe, File, Null, Terminal };
    struct Case {
        std::vector<std::string> args;
        Out out;
        bool oneProcessor;
    };
    const std::vector<Case> kCases = {
        {{"t"}, Out::Pipe, false},          {{"t"}, Out::File, false},  {{"t"}, Out::Null, false}, {{"t"}, Out::Terminal, false},
        {{"t"}, Out::File, true},           {{"/m", "$+ $1 $3", "t"}, Out::Pipe, false}, {{"/m", "$+ $1 $3", "t"}, Out::File, false},
        {{"/s", "t"}, Out::Pipe, false},    {{"/l", "/f3,1", "t", "out"}, Out::Pipe, false},
        {{"/f", wideList, "wide6"}, Out::File, false}, {{"/f", wideList, "wide6", "out"}, Out::Pipe, false},
        {{"/f", wideList, "wide20"}, Out::File, false}, {{"/f", wideList, "wide20"}, Out::File, true},
        {{"/f", wideList, "wide20"}, Out::Pipe, false},
    };
    const std::string kMessage = "Fatal error: not enough memory.\r\n";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.args.front() + " " + c.args[c.args.size() > 2 ? 2 : 0] + ", output " + std::to_string(static_cast<int>(c.out)) +
                     (c.oneProcessor ? ", one processor" : ""));
        test::RunOptions options;
        options.workDir = dir.path();
        options.stdoutFile = c.out == Out::File ? dir.file("stdout.txt") : c.out == Out::Null ? "/dev/null" : "";
        options.stdoutTerminal = c.out == Out::Terminal;
        options.oneProcessor = c.oneProcessor;
        const bool toFile = c.args.back() == "out";
        auto written = [&](const test::RunResult& r) {
            return toFile ? test::readFile(dir.file("out.txt")) : c.out == Out::File ? test::readFile(dir.file("stdout.txt")) : r.out;
        };
        const test::RunResult whole = test::runKorvex(c.args, options);
        ASSERT_EQ(0, whole.exitCode);
        const std::string listing = written(whole);
        int listed = 0;
        int refused = 0;
        // Upwards in steps of 16 KiB until the listing has run 8 times in a row.
        for (std::uint64_t kib = 1024, inRow = 0; inRow < 8 && kib < 65536; kib += 16) {
            options.addressSpaceLimit = kib << 10;
            const test::RunResult r = test::runKorvex(c.args, options);
            options.addressSpaceLimit = 0;
            SCOPED_TRACE(std::to_string(kib) + " KiB: " + r.err);
            ASSERT_EQ(0, r.signal);
            ++inRow;
            if (r.exitCode == 127 && r.err.rfind(test::kBanner, 0) != 0) {
                inRow = 0;  // the loader could not map the program
            } else if (r.exitCode == 1) {
                EXPECT_TRUE(r.err == test::kBanner + kMessage || r.err == kMessage);
                // What a refused run wrote is a prefix of the listing.
                if (c.out != Out::Null) {
                    const std::string text = written(r);
                    EXPECT_TRUE(text.size() <= listing.size() && listing.compare(0, text.size(), text) == 0)
                        << text.size() << " bytes, not a prefix of the listing: they differ at byte "
                        << std::mismatch(text.begin(), text.end(), listing.begin()).first - text.begin();
                }
                ++refused;
                inRow = 0;
            } else {
                ASSERT_EQ(0, r.exitCode);
                EXPECT_EQ(test::kBanner, r.err);
                if (c.out != Out::Null) {
                    EXPECT_TRUE(listing == written(r));
                }
                ++listed;
            }
        }
        EXPECT_GE(listed, 8);
        EXPECT_GT(refused, 0);
    }
}

// The writer thread and its ring take memory only where it is to be had: a
// run that lists the table whole on one processor, with no thread, lists it
// whole with the thread under the same limit on the address space, into a
// named file and into standard output sent to a file, for lines shorter
// and longer than a block.
TEST(OutOfMemory, ARunWholeWithoutTheWriterThreadIsWholeWithIt) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves far more address space than any limit tried here";
#endif
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0 || CPU_COUNT(&cpus) < 2) {
        GTEST_SKIP() << "this process runs on one processor: no writer thread starts";
    }
    test::TempDir dir;
    test::TableImage image;
    image.field("NAME", 'C', 30).field("QTY", 'N', 5).field("SOLD", 'D', 8);
    for (int i = 0; i < 200000; ++i) image.record({test::numbered("item ", i), "12", "19991231"});
    image.declaredCount(test::countPastTheThreadsBound(200000, 40));
    dir.write("t.dbf", image.build());
    // Lines of 537,601 bytes: one field of 255 bytes listed 2,100 times, in
    // 11 MB, which starts the thread.
    test::TableImage wide;
    wide.field("WIDE", 'C', 255);
    for (int i = 0; i < 20; ++i) wide.record({test::numbered("wide ", i) + std::string(200, '.') + test::numbered(" end ", i)});
    dir.write("wide.dbf", wide.build());
    std::string wideList = "1";
    for (int i = 1; i < 2100; ++i) wideList += ",1";
    for (const bool wideLines : {false, true})
    for (const bool named : {true, false}) {
        SCOPED_TRACE(std::string(wideLines ? "lines longer than a block, " : "") + (named ? "named file" : "standard output"));
        test::RunOptions options;
        options.workDir = dir.path();
        if (!named) options.stdoutFile = dir.file("out.txt");
        std::vector<std::string> args = wideLines ? std::vector<std::string>{"/f", wideList, "wide"} : std::vector<std::string>{"t"};
        if (named) args.push_back("out");
        ASSERT_EQ(0, test::runKorvex(args, options).exitCode);
        const std::string listing = test::readFile(dir.file("out.txt"));
        ASSERT_GT(listing.size(), 8u << 20);
        int compared = 0;
        for (std::uint64_t kib = 1024, inRow = 0; inRow < 8 && kib < 65536; kib += 16) {
            SCOPED_TRACE(std::to_string(kib) + " KiB");
            options.addressSpaceLimit = kib << 10;
            // Each run makes its output anew: an output that exists is read
            // first (is it a table?), which takes memory of its own.
            ::unlink(dir.file("out.txt").c_str());
            options.oneProcessor = true;
            const test::RunResult alone = test::runKorvex(args, options);
            if (alone.exitCode != 0) {
                inRow = 0;
                continue;
            }
            ::unlink(dir.file("out.txt").c_str());
            options.oneProcessor = false;
            const test::RunResult threaded = test::runKorvex(args, options);
            EXPECT_EQ(0, threaded.exitCode) << threaded.err;
            EXPECT_TRUE(test::readFile(dir.file("out.txt")) == listing);
            ++compared;
            ++inRow;
        }
        EXPECT_GE(compared, 8);
    }
}

}  // namespace
}  // namespace korvex
