// The system's country settings for dates: the time locale's date format.

#include "platform/country_service.h"

#include <clocale>
#include <langinfo.h>

namespace korvex {

const char* countryDateFormat() {
    // C and POSIX are the C library's own and cost nothing to set. Every
    // other name is data found at run time, C.UTF-8 among them: the locale
    // path (LOCPATH), the locale archive and locale.alias may each define
    // it, so no name but those two has a date format known without the load.
    std::setlocale(LC_TIME, "");
    return nl_langinfo(D_FMT);
}

}  // namespace korvex
