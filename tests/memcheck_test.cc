// The program under valgrind's memcheck: no read of memory nobody wrote may
// decide anything, nothing leaks and nothing is touched out of bounds, over a
// table of several input blocks, in every listing.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "test_support.h"

namespace korvex {
namespace {

TEST(Memcheck, EveryListingOfATableOfSeveralBlocksRunsClean) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitized program does not run under valgrind";
#endif
    if (!test::emulatorPrefix().empty()) GTEST_SKIP() << "valgrind runs programs of the machine's own architecture only";
    const char* const kValgrind[] = {"/usr/bin/valgrind", "/usr/local/bin/valgrind"};
    std::string valgrind;
    for (const char* path : kValgrind) {
        if (::access(path, X_OK) == 0) valgrind = path;
    }
    if (valgrind.empty()) GTEST_SKIP() << "valgrind is not installed";

    // About 900 KB: records that cross the 256 KiB blocks, deleted ones, and
    // a few holding a NUL, a line feed or the end marker's neighbours.
    test::TempDir dir;
    test::TableImage image;
    image.field("NAME", 'C', 40).field("QTY", 'N', 6).field("PRICE", 'N', 9).field("SOLD", 'D', 8);
    image.field("PAID", 'L', 1).field("NOTE", 'M', 10).field("LONGNAMEDNUM", 'N', 3);
    for (int i = 0; i < 12000; ++i) {
        std::string name = test::numbered("item ", i);
        if (i % 997 == 5) name += std::string(1, '\0') + "cut";
        if (i % 1009 == 7) name += "\nsplit";
        image.record({name, std::to_string(i % 1000), "12.50", "19991231", i % 2 ? "T" : "F", "17", "7"}, i % 13 == 0);
    }
    dir.write("t.dbf", image.build());

    const std::vector<std::vector<std::string>> kListings = {
        {"t", "out"}, {"/d", "/l", "t"}, {"/f2,1,4,2", "t"}, {"/m", "$+$t$1$t$4$q$7", "/l", "t", "out"}, {"/s", "t"}};
    test::RunOptions options;
    options.workDir = dir.path();
    options.timeoutSeconds = 120;
    options.launcher = {valgrind, "-q", "--error-exitcode=99", "--leak-check=full", "--errors-for-leak-kinds=definite"};
    for (const std::vector<std::string>& args : kListings) {
        const test::RunResult r = test::runKorvex(args, options);
        EXPECT_EQ(0, r.exitCode) << args.front() << ":\n" << r.err;
        EXPECT_EQ(test::kBanner, r.err) << args.front();
    }
}

}  // namespace
}  // namespace korvex
