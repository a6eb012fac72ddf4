#include "listing/text_shaping.h"

#include <cstring>

namespace korvex {

void convertDate(char* text, std::int16_t dateFormat, const char* separator, bool fourDigitYears) {
    if (std::strlen(text) != 8) return;
    text[rearrangeDate(text, dateFormat, separator[0], fourDigitYears)] = '\0';
}

std::size_t rearrangeDate(char* date, std::int16_t dateFormat, char separator, bool fourDigitYears) {
    if (dateFormat < 0 || dateFormat > 2) return 8;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // The parts as two-character words of the stored text, put together in
    // one machine word: byte i of a word is character i of the text.
    std::uint64_t stored;
    std::memcpy(&stored, date, 8);
    const std::uint64_t century = stored & 0xFFFF;
    const std::uint64_t year = (stored >> 16) & 0xFFFF;
    const std::uint64_t month = (stored >> 32) & 0xFFFF;
    const std::uint64_t day = stored >> 48;
    const std::uint64_t s = static_cast<unsigned char>(separator);
    std::uint64_t first;  // characters 1 to 8 of the result
    std::uint16_t tail;   // characters 9 and 10 with four-digit years
    switch (dateFormat) {
        case 0:
            first = month | s << 16 | day << 24 | s << 40 | (fourDigitYears ? century : year) << 48;
            tail = static_cast<std::uint16_t>(year);
            break;
        case 1:
            first = day | s << 16 | month << 24 | s << 40 | (fourDigitYears ? century : year) << 48;
            tail = static_cast<std::uint16_t>(year);
            break;
        default:
            if (fourDigitYears) {
                first = century | year << 16 | s << 32 | month << 40 | s << 56;
                tail = static_cast<std::uint16_t>(day);
            } else {
                first = year | s << 16 | month << 24 | s << 40 | day << 48;
                tail = 0;
            }
            break;
    }
    std::memcpy(date, &first, 8);
    if (!fourDigitYears) return 8;
    std::memcpy(date + 8, &tail, 2);
    return 10;
#else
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
#endif
}

void padToWidth(char* text, int width) {
    if (width < 0) width = 0;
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
    std::memmove(text + shift, text, last);
    std::memset(text, ' ', shift);
}

}  // namespace korvex
