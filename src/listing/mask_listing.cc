#include <cstdio>
#include <cstring>

#include "listing/table_formatter.h"
#include "listing/text_shaping.h"

namespace korvex {

namespace {

// Writes value in decimal into text (room for 12 bytes); returns its length.
int formatDecimal(char* text, std::int32_t value) {
    return std::snprintf(text, 12, "%d", static_cast<int>(value));
}

}  // namespace

void TableFormatter::writeMasked(const char* mask, bool fourDigitYears) {
    std::vector<char> line(kLineLimit + 1);
    std::vector<char> value(maskValueSize);

    char countText[12];
    const int counterWidth =
        formatDecimal(countText, static_cast<std::int32_t>(inputTable->recordCount()));
    // The counter wraps like the 32-bit number it is.
    std::uint32_t counter = 1;
    while (!inputTable->atEnd()) {
        const std::size_t length = buildMaskedLine(mask, line.data(), value.data(),
                                                   static_cast<std::int32_t>(counter),
                                                   counterWidth, fourDigitYears);
        outputStream.write(line.data(), length);
        outputStream.put('\n');
        ++counter;
        inputTable->next();
    }
}

std::size_t TableFormatter::buildMaskedLine(const char* mask, char* line, char* value,
                                            std::int32_t counter, int counterWidth,
                                            bool fourDigitYears) {
    int length = 0;
    auto appendChar = [&](char c) {
        if (length < kLineLimit) line[length++] = c;
    };
    const char* p = mask;
    while (*p != '\0') {
        if (*p != '$' || p[1] == '\0') {
            appendChar(*p++);
            continue;
        }
        const char macro = p[1];
        if (macro >= '0' && macro <= '9') {
            ++p;
            const std::int16_t n = readDigitRun(p);
            if (n < 1 || static_cast<std::size_t>(n) > fields.size()) continue;
            const FieldFacts& facts = fields[static_cast<std::size_t>(n - 1)];
            if (facts.length >= kLineLimit - length) continue;
            inputTable->fieldValue(value, n);
            if (facts.type == FieldType::Date) {
                convertDate(value, countryInfo.dateFormat, countryInfo.dateSeparator, fourDigitYears);
            }
            const int valueLength = static_cast<int>(std::strlen(value));
            if (length + valueLength <= kLineLimit) {
                std::memcpy(line + length, value, static_cast<std::size_t>(valueLength));
                length += valueLength;
            }
            continue;
        }
        p += 2;
        switch (macro) {
            case '$': appendChar('$'); break;
            case 'q': appendChar('"'); break;
            case 'p': appendChar('%'); break;
            case 't': appendChar('\t'); break;
            case '+': {
                char text[32];
                int textLength = formatDecimal(text, counter);
                // A counter longer than the width (a header whose count reads
                // as negative) is written whole, never cut.
                if (textLength < counterWidth) {
                    padToWidth(text, counterWidth);
                    rightJustify(text);
                    textLength = counterWidth;
                }
                if (textLength < kLineLimit - length) {
                    std::memcpy(line + length, text, static_cast<std::size_t>(textLength));
                    length += textLength;
                }
                break;
            }
            default: break;  // an unknown macro drops both characters
        }
    }
    return static_cast<std::size_t>(length);
}

}  // namespace korvex
