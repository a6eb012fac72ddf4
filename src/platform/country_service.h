#pragma once

// The system's country settings for dates, where the listings take the
// order of day, month and year and the separator from.

namespace korvex {

// The date format of the user's country: the strftime format of the time
// locale, chosen as the C library chooses it (LC_ALL, then LC_TIME, then
// LANG; the C locale where none is set). Only the time category is set;
// nothing converts characters. The text stays valid until the time locale
// is set again.
const char* countryDateFormat();

}  // namespace korvex
