#pragma once

// Dates in the country's order, cells padded or right-justified, and a field's
// value placed as both listings show it.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "listing/country_info.h"
#include "platform/short_copy.h"
#include "table/dbf_table.h"

namespace korvex {

// Rewrites a stored date (8 characters: year, month, day) in place in the
// order of dateFormat (0 month-day-year, 1 day-month-year, 2 year-month-day),
// with the first character of separator between the parts and with two- or
// four-digit years. The characters are moved by position alone. A text that
// is not 8 characters long, or an unknown format code, is left unchanged.
// Requires: text holds 11 bytes when fourDigitYears is set.
void convertDate(char* text, std::int16_t dateFormat, const char* separator, bool fourDigitYears);

// The same for the 8 stored characters at date, which need no terminator;
// returns the length of the result (8 or 10).
// Requires: date holds 10 bytes when fourDigitYears is set.
std::size_t rearrangeDate(char* date, std::int16_t dateFormat, char separator, bool fourDigitYears);

// How the listings write dates: the country's order and separator, and
// whether years have four digits.
struct DateStyle {
    std::int16_t format;
    char separator;
    bool fourDigitYears;
};

// The style of the country's dates, with years of four digits where
// fourDigitYears is set. The country's settings are asked for only by a
// listing that writes a date (writesDates); one that writes none has the
// defaults, which it never uses.
inline DateStyle dateStyle(const CountryDates& country, bool writesDates, bool fourDigitYears) {
    const CountryInfo& settings = writesDates ? country.get() : CountryInfo{};
    return {.format = settings.dateFormat, .separator = settings.dateSeparator[0], .fourDigitYears = fourDigitYears};
}

// Places a field's value at out as both listings show it: the field's bytes
// inside the record (available of them, from position) up to the first NUL,
// and a Date value of 8 characters converted. plain: the record holds no NUL
// byte, so none is looked for. Returns the value's length.
// Requires: out holds available + kCopySlack bytes, and 10 for a date;
// kCopySlack readable bytes follow the record.
inline std::size_t placeValue(char* out, const unsigned char* record, std::uint32_t position,
                              std::uint32_t available, bool plain, bool date, const DateStyle& dates) {
    copyShort(out, record + position, available);
    const std::size_t length = plain ? available : valueLength(record + position, available);
    if (date && length == 8) return rearrangeDate(out, dates.format, dates.separator, dates.fourDigitYears);
    return length;
}

// Makes text exactly width characters: blanks appended, or cut.
// Requires: text holds width + 1 bytes.
void padToWidth(char* text, int width);

// Moves the trailing blanks of text to its front; the length stays.
void rightJustify(char* text);
// The same for the length characters at text, which need no terminator.
void rightJustify(char* text, std::size_t length);

}  // namespace korvex
