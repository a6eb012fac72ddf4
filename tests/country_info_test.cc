#include "listing/country_info.h"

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
        {"%y%%%m%%%d", 2, '/'},    // a '%' is no separator
        {"%b %d %Y", 0, ' '},      // month names count as the month
        {"%d. %b %Y", 1, '/'},     // nb_NO: two characters between
        {"%a %e.%b %Y", 1, '.'},   // is_IS: the weekday plays no part
        {"%d %b, %Y", 1, ' '},     // ar_SY
        {"%A %d %B %Y", 1, ' '},
        {"%d-%h-%C%y", 1, '-'},    // %C is no year
        {"%Y.%m.%d.", 2, '.'},
        {"%d-%d-%m-%y", 1, '/'},   // a second day conversion is passed over
        {"%d%a%m%y", 1, '/'},      // text between holds a conversion
        {"%d", 0, '/'},
        {"", 0, '/'},
        {"%", 0, '/'},
        {"%A, %d.%m.%Y", 1, '.'},
        {"%m %Y", 0, ' '},         // no day: order falls back, separator stays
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
