#include <gtest/gtest.h>

#include <cstdint>
#include <new>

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
            volatile std::size_t huge = SIZE_MAX / 4;
            char* p = new char[huge];
            p[0] = 1;
        },
        ::testing::ExitedWithCode(1), "Fatal error: not enough memory\\.");
}

}  // namespace
}  // namespace korvex
