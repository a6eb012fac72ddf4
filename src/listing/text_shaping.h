#pragma once

#include <cstddef>
#include <cstdint>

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

// Makes text exactly width characters: blanks appended, or cut.
// Requires: text holds width + 1 bytes.
void padToWidth(char* text, int width);

// Moves the trailing blanks of text to its front; the length stays.
void rightJustify(char* text);
// The same for the length characters at text, which need no terminator.
void rightJustify(char* text, std::size_t length);

}  // namespace korvex
