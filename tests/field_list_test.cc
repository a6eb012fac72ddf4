/*
 * Checks a fixed-capacity list of field numbers that is read one at a time, and the token parser
 * whose results are signed 16-bit values.
 */
#include "listing/field_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvex {
namespace {

TEST(FieldList, GivesItsNumbersInOrderThenZero) {
    FieldList list(2);
    list.append(7);
    list.append(-2);
    list.append(9);  // full: dropped
    EXPECT_EQ(2u, list.size());
    EXPECT_EQ(7, list.next());
    EXPECT_EQ(-2, list.next());
    // Zero means the numbers have run out, so a stored zero would look like the end.
    EXPECT_EQ(0, list.next());
    // Rewinds the reading position only; the stored numbers stay.
    list.reset();
    EXPECT_EQ(7, list.next());
}

TEST(FieldToken, ReadsBlanksSignAndDigitsModulo65536) {
    struct Case {
        const char* token;
        int number;
    };
    // 32768 wraps to -32768; for "-65535", 65535 becomes -1 and the sign then makes it 1. The last
    // token is 2^64 + 65537, which also leaves 1.
    const Case cases[] = {
        {"3", 3},          {" 4", 4},      {"\t\n\v\f\r5", 5}, {"+6", 6},
        {"-1", -1},        {"3a", 3},      {"a3", 0},          {"x", 0},
        {"", 0},           {"0", 0},       {"007", 7},         {"65537", 1},
        {"65536", 0},      {"32767", 32767}, {"32768", -32768}, {"65535", -1},
        {"-65535", 1},     {"+-3", 0},     {"- 3", 0},         {"18446744073709617153", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.number, parseFieldToken(c.token)) << '"' << c.token << '"';
    }
}

TEST(FieldToken, AnyRunOfDigitsIsReducedWithoutOverflow) {
    // 10^40 - 1 is 65535 modulo 65536 (10^40 is a multiple of 2^16), so -1.
    const std::string nines(40, '9');
    EXPECT_EQ(-1, parseFieldToken(nines.c_str()));
    // 10^20 + 7: 10^20 = 2^20 * 5^20 is 0 modulo 65536.
    EXPECT_EQ(7, parseFieldToken("100000000000000000007"));

    const char* text = "123abc";
    // The call moves the pointer itself past the digits, leaving it at the first other character.
    EXPECT_EQ(123, readDigitRun(text));
    EXPECT_STREQ("abc", text);
}

}  // namespace
}  // namespace korvex
