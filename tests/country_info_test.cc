#include "platform/country_info.h"

#include <gtest/gtest.h>

namespace korvex {
namespace {

TEST(DateFormat, GivesTheOrderAndTheSeparator) {
    struct Case {
        const char* format;
        int order;
        char separator;
    };
    const Case cases[] = {
        {"%m/%d/%y", 0, '/'},   // C
        {"%d.%m.%Y", 1, '.'},   // de_DE
        {"%d/%m/%y", 1, '/'},   // en_GB
        {"%Y-%m-%d", 2, '-'},   // sv_SE
        {"%D", 0, '/'},
        {"%F", 2, '-'},
        {"%e.%m.%Y", 1, '.'},
        {"%-d. %-m. %Y", 1, '/'},  // two characters between: separator falls back
        {"%Od-%Om-%Oy", 1, '-'},
        {"%Y\xE5\xB9\xB4%m\xE6\x9C\x88%d", 2, '/'},  // not ASCII
        {"%d %m %Y", 1, ' '},
        {"%m%d%y", 0, '/'},
        {"%y%%%m%%%d", 2, '%'},
        {"%b %d %Y", 0, ' '},      // no month number: order falls back
        {"%d", 0, '/'},
        {"", 0, '/'},
        {"%", 0, '/'},
        {"%A, %d.%m.%Y", 1, '/'},
    };
    for (const Case& c : cases) {
        CountryInfo info;
        info.dateFormat = 9;
        info.dateSeparator[0] = '?';
        parseDateFormat(c.format, info);
        EXPECT_EQ(c.order, info.dateFormat) << c.format;
        EXPECT_EQ(c.separator, info.dateSeparator[0]) << c.format;
        EXPECT_EQ('\0', info.dateSeparator[1]);
    }
}

}  // namespace
}  // namespace korvex
