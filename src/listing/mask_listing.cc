#include <algorithm>
#include <cstring>
#include <string>

#include "listing/field_list.h"
#include "listing/table_formatter.h"
#include "listing/text_shaping.h"

namespace korvex {

namespace {

// A line and the room behind it for fixed-size copies and for a date that
// grows to 10 characters.
constexpr std::size_t kLineRoom = TableFormatter::kLineLimit + 1 + kCopySlack;
static_assert(kCopySlack <= BinaryInput::kSlack, "a record must have room for a short copy behind it");

// Writes value in decimal into text, which holds 12 bytes; returns the length.
int formatDecimal(char* text, std::int32_t value) {
    std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    int length = 0;
    if (value < 0) text[length++] = '-';
    while (count > 0) text[length++] = digits[--count];
    text[length] = '\0';
    return length;
}

}  // namespace

// The mask is read once into steps; each line is then built from them. A
// macro naming no field of the table, and an unknown macro, give no step.
void TableFormatter::compileMask(const char* mask, MaskPlan& plan) const {
    // Characters join the run behind the last value; before the first value
    // they make a step of their own.
    auto addText = [&plan](char c) {
        if (plan.steps.empty()) plan.steps.push_back({MaskStep::Kind::Text, 0, 0, 0, 0, 0, false});
        plan.text += c;
        ++plan.steps.back().length;
        plan.hasNewline = plan.hasNewline || c == '\n';
    };
    const char* p = mask;
    while (*p != '\0') {
        if (*p != '$' || p[1] == '\0') {
            addText(*p++);
            continue;
        }
        const char macro = p[1];
        if (macro >= '0' && macro <= '9') {
            ++p;
            const std::int16_t n = readDigitRun(p);
            if (n < 1 || static_cast<std::size_t>(n) > fields.size()) continue;
            const FieldFacts& facts = fields[static_cast<std::size_t>(n - 1)];
            MaskStep step{MaskStep::Kind::Field, plan.text.size(), 0, inputTable->fieldPosition(n),
                          static_cast<std::uint32_t>(inputTable->fieldBytesInRecord(n)), facts.length,
                          facts.type == FieldType::Date};
            plan.steps.push_back(step);
            continue;
        }
        p += 2;
        switch (macro) {
            case '$': addText('$'); break;
            case 'q': addText('"'); break;
            case 'p': addText('%'); break;
            case 't': addText('\t'); break;
            case '+':
                plan.steps.push_back({MaskStep::Kind::Counter, plan.text.size(), 0, 0, 0, 0, false});
                plan.hasCounter = true;
                break;
            default: break;  // an unknown macro drops both characters
        }
    }
    // Room for a fixed-size copy of the last run of characters.
    plan.text.append(kCopySlack, '\0');
}

void TableFormatter::writeMasked(const char* mask, bool fourDigitYears) {
    MaskPlan plan;
    compileMask(mask, plan);
    std::vector<char> line(kLineRoom);

    char text[12];
    const int counterWidth = formatDecimal(text, static_cast<std::int32_t>(inputTable->recordCount()));
    // The counter wraps like the 32-bit number it is.
    std::uint32_t counter = 1;
    char counterText[16];
    int counterLength = 0;
    while (!inputTable->atEnd()) {
        if (plan.hasCounter) {
            // Widened to the counter width with blanks in front; a longer
            // counter (a header count that reads as negative) is never cut.
            const int digits = formatDecimal(text, static_cast<std::int32_t>(counter));
            counterLength = std::max(digits, counterWidth);
            std::memset(counterText, ' ', static_cast<std::size_t>(counterLength - digits));
            std::memcpy(counterText + counterLength - digits, text, static_cast<std::size_t>(digits));
        }
        const bool plain = inputTable->recordIsPlain();
        if (plain && !plan.hasNewline) {
            // No newline byte can reach the line: build it in the output's buffer.
            char* out = outputStream.reserve(kLineRoom + 2);
            const std::size_t length =
                buildMaskedLine(plan, out, true, counterText, counterLength, fourDigitYears);
            out[length] = '\r';
            out[length + 1] = '\n';
            outputStream.commit(length + 2);
        } else {
            const std::size_t length =
                buildMaskedLine(plan, line.data(), plain, counterText, counterLength, fourDigitYears);
            outputStream.write(line.data(), length);
            outputStream.put('\n');
        }
        ++counter;
        inputTable->next();
    }
}

// Requires: line holds kLineRoom bytes.
std::size_t TableFormatter::buildMaskedLine(const MaskPlan& plan, char* line, bool plainRecord,
                                            const char* counterText, int counterLength,
                                            bool fourDigitYears) const {
    const unsigned char* record = inputTable->recordData();
    std::size_t length = 0;
    for (const MaskStep& step : plan.steps) {
        const std::size_t room = static_cast<std::size_t>(kLineLimit) - length;
        switch (step.kind) {
            case MaskStep::Kind::Text: break;
            case MaskStep::Kind::Field: {
                // The stored length must leave room; the value, once
                // converted, is taken whole or not at all.
                if (static_cast<std::size_t>(step.storedLength) >= room) break;
                char* value = line + length;
                std::size_t n = step.available;
                copyShort(value, record + step.position, n);
                if (!plainRecord) {
                    const void* nul = std::memchr(value, '\0', n);
                    if (nul != nullptr) n = static_cast<std::size_t>(static_cast<const char*>(nul) - value);
                }
                if (step.date && n == 8) {
                    n = rearrangeDate(value, countryInfo.dateFormat, countryInfo.dateSeparator[0], fourDigitYears);
                }
                if (n <= room) length += n;
                break;
            }
            case MaskStep::Kind::Counter:
                if (static_cast<std::size_t>(counterLength) < room) {
                    std::memcpy(line + length, counterText, static_cast<std::size_t>(counterLength));
                    length += static_cast<std::size_t>(counterLength);
                }
                break;
        }
        if (step.length != 0) {
            // Single characters fill the line up to its limit.
            const std::size_t n = std::min(step.length, static_cast<std::size_t>(kLineLimit) - length);
            copyShort(line + length, plan.text.data() + step.start, n);  // slack: see compileMask
            length += n;
        }
    }
    return length;
}

}  // namespace korvex
