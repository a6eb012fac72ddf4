#pragma once

#include <cstdint>

namespace korvex {

// Rewrites a stored date (8 characters: year, month, day) in place in the
// order of dateFormat (0 month-day-year, 1 day-month-year, 2 year-month-day),
// with the first character of separator between the parts and with two- or
// four-digit years. The characters are moved by position alone. A text that
// is not 8 characters long, or an unknown format code, is left unchanged.
// Requires: text holds 11 bytes when fourDigitYears is set.
void convertDate(char* text, std::int16_t dateFormat, const char* separator, bool fourDigitYears);

// Makes text exactly width characters: blanks appended, or cut.
// Requires: text holds width + 1 bytes.
void padToWidth(char* text, int width);

// Moves the trailing blanks of text to its front; the length stays.
void rightJustify(char* text);

}  // namespace korvex
