// Dates in the country's order, and cells padded or right-justified.

#include "listing/text_shaping.h"

#include <cstring>

namespace korvex {

// Reshapes text in place, without allocating. The versions for terminated text measure it and pass
// on to those that need no terminator; convertDate then sets the NUL anew, since the result may
// have 10 characters.
void convertDate(char* text, std::int16_t dateFormat, const char* separator, bool fourDigitYears) {
    if (std::strlen(text) != 8) return;
    text[rearrangeDate(text, dateFormat, separator[0], fourDigitYears)] = '\0';
}

std::size_t rearrangeDate(char* date, std::int16_t dateFormat, char separator, bool fourDigitYears) {
    // Returning 8 makes convertDate write its NUL where one already stands.
    if (dateFormat < 0 || dateFormat > 2) return 8;
    // All characters are saved first because the output overwrites them: 20240315 in format 0 with
    // '/' becomes 03/15/24.
    const char y1 = date[0], y2 = date[1], y3 = date[2], y4 = date[3];
    const char m1 = date[4], m2 = date[5], d1 = date[6], d2 = date[7];

    char* out = date;
    auto put = [&out](char a, char b) {
        *out++ = a;
        *out++ = b;
    };
    auto putYear = [&] {
        if (fourDigitYears) put(y1, y2);
        put(y3, y4);
    };
    switch (dateFormat) {
        case 0:
            put(m1, m2), *out++ = separator, put(d1, d2), *out++ = separator, putYear();
            break;
        case 1:
            put(d1, d2), *out++ = separator, put(m1, m2), *out++ = separator, putYear();
            break;
        default:
            putYear(), *out++ = separator, put(m1, m2), *out++ = separator, put(d1, d2);
            break;
    }
    return static_cast<std::size_t>(out - date);
}

void padToWidth(char* text, int width) {
    if (width < 0) width = 0;
    // The count stops at width, so a longer text is cut by the NUL below.
    int length = 0;
    while (length < width && text[length] != '\0') ++length;
    while (length < width) text[length++] = ' ';
    text[width] = '\0';
}

void rightJustify(char* text) { rightJustify(text, std::strlen(text)); }

void rightJustify(char* text, std::size_t length) {
    std::size_t last = length;
    while (last > 0 && text[last - 1] == ' ') --last;
    if (last == length || last == 0) return;  // no trailing blank, or all blanks
    const std::size_t shift = length - last;
    // The ranges may overlap, hence memmove: "42   " has length 5 and last 2, so the digits move
    // by 3 and give "   42".
    std::memmove(text + shift, text, last);
    std::memset(text, ' ', shift);
}

}  // namespace korvex
