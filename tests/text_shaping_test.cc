/*
 * Checks three text helpers that rewrite a character array in place: one reorders an
 * eight-character date, one fits text to a width, one moves trailing blanks to the front. The
 * tests share no state. Each runs a table of cases, copying the input into a fresh local array,
 * calling the helper and comparing the whole string that results.
 */
#include "listing/text_shaping.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace korvex {
namespace {

struct DateCase {
    const char* stored;
    // 0 puts the month first, 1 the day, 2 the year; other codes leave the text as it was.
    int format;
    const char* separator;
    bool fourDigits;
    const char* shown;
};

TEST(ConvertDate, MovesTheCharactersByPositionAlone) {
    const DateCase cases[] = {
        {"19851130", 0, "/", false, "11/30/85"},
        {"19851130", 1, "/", false, "30/11/85"},
        {"19851130", 2, "/", false, "85/11/30"},
        {"19851130", 0, "/", true, "11/30/1985"},
        {"19851130", 1, "/", true, "30/11/1985"},
        {"19851130", 2, "/", true, "1985/11/30"},
        {"19880315", 1, ".", false, "15.03.88"},
        {"19880315", 1, ".-", true, "15.03.1988"},  // only the first character
        {"        ", 0, "/", false, "  /  /  "},
        {"        ", 1, "/", true, "  /  /    "},
        {"        ", 2, "/", true, "    /  /  "},
        {"ABCDEFGH", 0, "/", false, "EF/GH/CD"},
        {"ABCDEFGH", 2, "-", true, "ABCD-EF-GH"},
        {"1985113", 1, "/", true, "1985113"},      // wrong lengths: unchanged
        {"198511301", 1, "/", true, "198511301"},
        {"", 1, "/", true, ""},
        {"19851130", 3, "/", true, "19851130"},    // unknown codes: unchanged
        {"19851130", -1, "/", false, "19851130"},
    };
    for (const DateCase& c : cases) {
        // The text can grow in place: eight stored characters become ten with two separators and a
        // four-digit year, plus the terminating null.
        char text[16] = {};
        std::strcpy(text, c.stored);
        convertDate(text, static_cast<std::int16_t>(c.format), c.separator, c.fourDigits);
        EXPECT_STREQ(c.shown, text) << c.stored << " code " << c.format;
    }
}

TEST(PadToWidth, FillsWithBlanksOrCuts) {
    struct Case {
        const char* text;
        int width;
        const char* result;
    };
    // Width 5 adds three blanks to "ab", width 3 cuts "abcdef" to "abc", and a tab counts as one
    // character.
    const Case cases[] = {
        {"ab", 5, "ab   "}, {"abcde", 5, "abcde"}, {"abcdef", 3, "abc"},
        {"abc", 0, ""},     {"", 2, "  "},         {"a\tb", 4, "a\tb "},
    };
    for (const Case& c : cases) {
        char text[16] = {};
        std::strcpy(text, c.text);
        padToWidth(text, c.width);
        EXPECT_STREQ(c.result, text) << c.text << " to " << c.width;
    }
}

TEST(RightJustify, MovesTrailingBlanksToTheFront) {
    struct Case {
        const char* text;
        const char* result;
    };
    // The length stays the same, and inner blanks keep their place: " 1 2 " gives up its one
    // trailing blank and becomes "  1 2". A trailing tab is not a blank, so "7\t" stays.
    const Case cases[] = {
        {"42   ", "   42"}, {" 1 2 ", "  1 2"}, {"abc", "abc"}, {"    ", "    "},
        {"", ""},           {"7\t", "7\t"},     {"x ", " x"},   {"  a", "  a"},
    };
    for (const Case& c : cases) {
        char text[16] = {};
        std::strcpy(text, c.text);
        rightJustify(text);
        EXPECT_STREQ(c.result, text) << '"' << c.text << '"';
    }
}

}  // namespace
}  // namespace korvex
