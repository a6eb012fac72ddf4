#pragma once

// The country's date settings: the order of day, month and year, and the
// separator.

#include <cstdint>

namespace korvex {

// Date conventions of the user's country.
//   dateFormat: 0 = month, day, year; 1 = day, month, year; 2 = year, month, day.
//   dateSeparator: a one-character text; its first character is used.
struct CountryInfo {
    std::int16_t dateFormat = 0;
    char dateSeparator[2] = {'/', '\0'};
};

// Fills info from a strftime date format such as "%d.%m.%Y". The day (%d,
// %e), month (%m, %b, %B, %h) and year (%y, %Y) conversions count, after %D
// and %F are written out, with any flags, width or E/O modifier; others play
// no part. The order of the first day, month and year conversions gives
// dateFormat, and the text between the first two of them gives dateSeparator
// when it is one printable ASCII character other than '%'. Each falls back on
// its own to 0 and '/'.
void parseDateFormat(const char* format, CountryInfo& info);

// Fills info from the date format of the system's country settings
// (countryDateFormat).
void readCountryInfo(CountryInfo& info);

// The date settings a listing is made with: those given, or, made without
// any, the system's (readCountryInfo), read when first asked for, so that a
// listing that writes no date never loads the time locale.
class CountryDates {
public:
    CountryDates() = default;
    // Not explicit: settings given stand wherever the system's would.
    CountryDates(const CountryInfo& given) : settings(given), known(true) {}

    const CountryInfo& get() const;

private:
    mutable CountryInfo settings;
    mutable bool known = false;
};

}  // namespace korvex
