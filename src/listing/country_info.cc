// The country's date settings, read from the system's date format.

#include "listing/country_info.h"

#include <string>

#include "platform/country_service.h"

namespace korvex {

namespace {

// The composite conversions written out as their parts.
std::string expandComposites(const char* format) {
    std::string out;
    for (const char* p = format; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 'D') {
            out += "%m/%d/%y";
            ++p;
        } else if (p[0] == '%' && p[1] == 'F') {
            out += "%Y-%m-%d";
            ++p;
        } else if (p[0] == '%' && p[1] != '\0') {
            out += p[0];
            out += p[1];
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

bool isFlagOrModifier(char c) {
    return c == '-' || c == '_' || c == '0' || c == '^' || c == '#' || c == 'E' || c == 'O' ||
           (c >= '1' && c <= '9');
}

}  // namespace

void parseDateFormat(const char* format, CountryInfo& info) {
    info.dateFormat = 0;
    info.dateSeparator[0] = '/';
    info.dateSeparator[1] = '\0';
    if (format == nullptr) return;

    // The first day, month and year conversions give the order; any other
    // conversion (a weekday name, %C, ...) plays no part. The separator is the
    // text between the first two of them, when that is one character.
    const std::string text = expandComposites(format);
    char order[3] = {};
    int parts = 0;
    std::size_t firstEnd = 0;     // just past the first part's conversion
    std::size_t secondStart = 0;  // where the second part's conversion begins
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        const std::size_t start = i;
        std::size_t j = i + 1;
        while (j < text.size() && isFlagOrModifier(text[j])) ++j;
        if (j >= text.size()) break;
        const char letter = text[j];
        i = j;
        char part = 0;
        if (letter == 'd' || letter == 'e') part = 'd';
        if (letter == 'm' || letter == 'b' || letter == 'B' || letter == 'h') part = 'm';
        if (letter == 'y' || letter == 'Y') part = 'y';
        if (part == 0 || parts == 3) continue;
        bool seen = false;
        for (int k = 0; k < parts; ++k) seen = seen || order[k] == part;
        if (seen) continue;
        order[parts++] = part;
        if (parts == 1) firstEnd = j + 1;
        if (parts == 2) secondStart = start;
    }

    const std::string found(order, static_cast<std::size_t>(parts));
    if (found == "mdy") info.dateFormat = 0;
    if (found == "dmy") info.dateFormat = 1;
    if (found == "ymd") info.dateFormat = 2;
    if (parts >= 2 && secondStart == firstEnd + 1) {
        const char c = text[firstEnd];
        if (c >= ' ' && c < 0x7F && c != '%') info.dateSeparator[0] = c;
    }
}

void readCountryInfo(CountryInfo& info) { parseDateFormat(countryDateFormat(), info); }

const CountryInfo& CountryDates::get() const {
    if (!known) {
        readCountryInfo(settings);
        known = true;
    }
    return settings;
}

}  // namespace korvex
