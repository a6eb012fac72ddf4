/*
 * Drives SwitchScanner over made-up argument lists and checks what it hands back call by call.
 * Each table row pairs the words with the expected results of successive next() calls and the
 * index left at the end. The letters d, h, l and s stand alone, while f and m take an argument.
 * The position inside a word is static, so every test sets it to 1 before it makes a scanner.
 */
#include "app/switch_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvex {
namespace {

struct Step {
    int result;
    const char* argument;  // expected after a letter that takes one
};

struct ScanCase {
    std::vector<std::string> words;  // after word 0
    std::vector<Step> steps;         // up to and including -1 or '?'
    int finalIndex;
};

// GoogleTest finds this by argument-dependent lookup and prints a failing case as its words.
void PrintTo(const ScanCase& c, std::ostream* os) {
    for (const std::string& w : c.words) *os << w << ' ';
}

class SwitchScannerTest : public ::testing::TestWithParam<ScanCase> {
protected:
    // A case such as "/xd" stops with d still unread, and that position would carry over into the
    // next case.
    void SetUp() override { SwitchScanner::position = 1; }
};

TEST_P(SwitchScannerTest, GivesLettersArgumentsAndIndex) {
    const ScanCase& c = GetParam();
    std::vector<std::string> words = {"korvex"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of words, so words must not grow or change from here on.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    SwitchScanner scanner(static_cast<int>(words.size()), argv.data(), "df:hlm:s");
    for (const Step& step : c.steps) {
        const int result = scanner.next();
        // A wrong result ends the case, since the later steps would no longer match the calls.
        ASSERT_EQ(step.result, result);
        if (step.argument != nullptr) {
            ASSERT_NE(scanner.argument, nullptr);
            EXPECT_STREQ(step.argument, scanner.argument);
        } else if (result != '?' && result != -1) {
            EXPECT_EQ(scanner.argument, nullptr);
        }
    }
    // Word 0 counts: for "/f", "1,2", "data" the index ends at 3, which is "data".
    EXPECT_EQ(c.finalIndex, scanner.index);
    EXPECT_EQ(static_cast<int>(words.size()), scanner.argCount);
}

INSTANTIATE_TEST_SUITE_P(
    Words, SwitchScannerTest,
    ::testing::Values(
        ScanCase{{"/dl", "data"}, {{'d', nullptr}, {'l', nullptr}, {-1, nullptr}}, 2},
        ScanCase{{"/fname", "data"}, {{'f', "name"}, {-1, nullptr}}, 2},
        ScanCase{{"/f", "1,2", "data"}, {{'f', "1,2"}, {-1, nullptr}}, 3},
        ScanCase{{"/df1,2"}, {{'d', nullptr}, {'f', "1,2"}, {-1, nullptr}}, 2},
        ScanCase{{"/fd"}, {{'f', "d"}, {-1, nullptr}}, 2},
        ScanCase{{"/m", "/s", "data"}, {{'m', "/s"}, {-1, nullptr}}, 3},
        ScanCase{{"/m", "//"}, {{'m', "//"}, {-1, nullptr}}, 3},
        ScanCase{{"/D"}, {{'?', nullptr}}, 2},
        ScanCase{{"/dx", "data"}, {{'d', nullptr}, {'?', nullptr}}, 2},
        ScanCase{{"/xd"}, {{'?', nullptr}}, 1},
        ScanCase{{"/:"}, {{'?', nullptr}}, 2},
        ScanCase{{"/f"}, {{'?', nullptr}}, 2},
        ScanCase{{"/d", "/m"}, {{'d', nullptr}, {'?', nullptr}}, 3},
        ScanCase{{"data", "/s"}, {{-1, nullptr}}, 1},
        ScanCase{{"/", "x"}, {{-1, nullptr}}, 1},
        ScanCase{{"//", "/s"}, {{-1, nullptr}}, 2},
        ScanCase{{"/d", "//"}, {{'d', nullptr}, {-1, nullptr}}, 3},
        ScanCase{{"//x"}, {{'?', nullptr}}, 1},
        ScanCase{{}, {{-1, nullptr}}, 1},
        ScanCase{{"/s", "/h", "/d"}, {{'s', nullptr}, {'h', nullptr}, {'d', nullptr}, {-1, nullptr}}, 4},
        ScanCase{{"/ddd"}, {{'d', nullptr}, {'d', nullptr}, {'d', nullptr}, {-1, nullptr}}, 2}));

TEST(SwitchScannerPosition, IsSharedBetweenScanners) {
    SwitchScanner::position = 1;
    std::string w0 = "korvex", w1 = "/dxl";
    char* argv[] = {w0.data(), w1.data(), nullptr};
    SwitchScanner first(2, argv, "df:hlm:s");
    EXPECT_EQ('d', first.next());
    EXPECT_EQ('?', first.next());
    // A second scanner goes on where the first left the word.
    SwitchScanner second(2, argv, "df:hlm:s");
    // In "/dxl" the first scanner read offsets 1 and 2, so offset 3 is next.
    EXPECT_EQ('l', second.next());
    // The word is used up, so the position is back just past the slash.
    EXPECT_EQ(1, SwitchScanner::position);
}

TEST(SwitchScannerCount, AboveSixteenBitsDoesNotWrap) {
    SwitchScanner::position = 1;
    std::vector<std::string> words(40000, "/d");
    words[0] = "korvex";
    words.back() = "data";
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    SwitchScanner scanner(static_cast<int>(words.size()), argv.data(), "df:hlm:s");
    int letters = 0;
    while (scanner.next() == 'd') ++letters;
    // 40000 words less word 0 and "data"; the count exceeds 32767, the signed 16-bit limit.
    EXPECT_EQ(39998, letters);
    EXPECT_EQ(39999, scanner.index);
}

}  // namespace
}  // namespace korvex
