#include "listing/text_shaping.h"

#include <cstring>

namespace korvex {

void convertDate(char* text, std::int16_t dateFormat, const char* separator, bool fourDigitYears) {
    if (std::strlen(text) != 8) return;
    if (dateFormat < 0 || dateFormat > 2) return;
    const char y1 = text[0], y2 = text[1], y3 = text[2], y4 = text[3];
    const char m1 = text[4], m2 = text[5], d1 = text[6], d2 = text[7];
    const char s = separator[0];

    char* out = text;
    auto put2 = [&out](char a, char b) {
        *out++ = a;
        *out++ = b;
    };
    auto putYear = [&] {
        if (fourDigitYears) put2(y1, y2);
        put2(y3, y4);
    };
    switch (dateFormat) {
        case 0:
            put2(m1, m2), *out++ = s, put2(d1, d2), *out++ = s, putYear();
            break;
        case 1:
            put2(d1, d2), *out++ = s, put2(m1, m2), *out++ = s, putYear();
            break;
        default:
            putYear(), *out++ = s, put2(m1, m2), *out++ = s, put2(d1, d2);
            break;
    }
    *out = '\0';
}

void padToWidth(char* text, int width) {
    if (width < 0) width = 0;
    int length = 0;
    while (length < width && text[length] != '\0') ++length;
    while (length < width) text[length++] = ' ';
    text[width] = '\0';
}

void rightJustify(char* text) {
    const std::size_t length = std::strlen(text);
    std::size_t last = length;
    while (last > 0 && text[last - 1] == ' ') --last;
    if (last == length || last == 0) return;  // no trailing blank, or all blanks
    const std::size_t shift = length - last;
    std::memmove(text + shift, text, last);
    std::memset(text, ' ', shift);
}

}  // namespace korvex
