// The mask listing's builder: the compiled mask, its lines, and the record
// counter.

#include "listing/mask_listing.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "listing/field_list.h"
#include "listing/text_shaping.h"

namespace korvex {

namespace {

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

MaskProgram::MaskProgram(const char* mask, const std::vector<FieldFacts>& fields,
                         const CountryDates& country, bool fourDigitYears, std::size_t counterWidth,
                         std::size_t lines)
    : dates{} {
    // Characters join the run behind the last step; before the first value
    // they make a step of their own.
    auto addText = [this](char c) {
        if (steps.empty()) steps.push_back({.kind = Step::Kind::Text, .textStart = 0, .textLength = 0,
                                            .position = 0, .available = 0, .storedLength = 0, .date = false});
        text += c;
        ++steps.back().textLength;
    };
    auto addStep = [this](Step::Kind kind, const FieldFacts* field) {
        steps.push_back({.kind = kind,
                         .textStart = text.size(),
                         .textLength = 0,
                         .position = field != nullptr ? field->position : 0,
                         .available = field != nullptr ? field->bytesInRecord : 0,
                         .storedLength = field != nullptr ? static_cast<std::size_t>(field->length) : 0,
                         .date = field != nullptr && field->type == FieldType::Date});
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
            // A number naming no field of the table gives nothing; its digits
            // are consumed all the same.
            const std::int16_t n = readDigitRun(p);
            if (n >= 1 && static_cast<std::size_t>(n) <= fields.size()) {
                addStep(Step::Kind::Field, &fields[static_cast<std::size_t>(n - 1)]);
            }
            continue;
        }
        p += 2;
        switch (macro) {
            case '$': addText('$'); break;
            case 'q': addText('"'); break;
            case 'p': addText('%'); break;
            case 't': addText('\t'); break;
            case '+':
                addStep(Step::Kind::Counter, nullptr);
                counterUsed = true;
                break;
            default: break;  // an unknown macro drops both characters
        }
    }
    text.append(kCopySlack, '\0');
    dates = dateStyle(country, std::any_of(steps.begin(), steps.end(), [](const Step& each) { return each.date; }),
                      fourDigitYears);

    if (lines < LinePlan::kRepaidAfter) return;
    std::size_t recordBytes = 1;
    for (const Step& step : steps) recordBytes = std::max<std::size_t>(recordBytes, step.position + step.available);
    const std::size_t counterLength = counterUsed ? counterWidth : 0;
    plan.compile(
        recordBytes, counterLength, kLineRoom,
        [this, counterLength](const unsigned char* record, const char* counter, char* line) {
            return buildSteps(record, true, counter, counterLength, line);
        },
        [this, counterLength](const unsigned char* record, const char* counter, char* line) {
            return build(record, true, counter, counterLength, line);
        });
}

std::size_t MaskProgram::build(const unsigned char* record, bool plain, const char* counter,
                               std::size_t counterLength, char* line) const {
    if (plan.holdsFor(plain, counterLength)) {
        // Fast path: a record without NUL bytes, and a counter of the usual
        // width, give the line the plan learnt.
        return plan.execute(record, counter, line);
    }
    return buildSteps(record, plain, counter, counterLength, line);
}

std::size_t MaskProgram::buildSteps(const unsigned char* record, bool plain, const char* counter,
                                    std::size_t counterLength, char* line) const {
    std::size_t length = 0;
    for (const Step& step : steps) {
        const std::size_t room = kLineLimit - length;
        switch (step.kind) {
            case Step::Kind::Text: break;
            case Step::Kind::Field: {
                // The stored length must leave room; the value, once
                // converted, is taken whole or not at all.
                if (step.storedLength >= room) break;
                const std::size_t n =
                    placeValue(line + length, record, step.position, step.available, plain, step.date, dates);
                if (n <= room) length += n;
                break;
            }
            case Step::Kind::Counter:
                // Never cut: a counter wider than its width is taken whole.
                if (counterLength < room) {
                    std::memcpy(line + length, counter, counterLength);
                    length += counterLength;
                }
                break;
        }
        if (step.textLength != 0) {
            // Single characters fill the line up to its limit.
            const std::size_t n = std::min(step.textLength, kLineLimit - length);
            copyShort(line + length, text.data() + step.textStart, n);
            length += n;
        }
    }
    return length;
}

MaskCounter::MaskCounter(std::uint32_t recordCount, std::uint32_t first) : value(first) {
    char count[12];
    counterWidth = static_cast<std::size_t>(formatDecimal(count, static_cast<std::int32_t>(recordCount)));
    widest = 9;
    for (std::size_t i = 1; i < counterWidth && widest < static_cast<std::uint32_t>(INT32_MAX); ++i) widest = widest * 10 + 9;
    widest = std::min<std::uint64_t>(widest, static_cast<std::uint32_t>(INT32_MAX));
    format();
}

void MaskCounter::advanceSlowly() {
    if (value < 2 || value > static_cast<std::uint32_t>(INT32_MAX)) {
        format();  // negative as read, or round to zero: written afresh
        return;
    }
    // The carry ran out of the first digit, all nines now zeros: the text
    // one longer.
    char* digits = room + kLead;
    std::memmove(digits + 1, digits, textLength);
    digits[0] = '1';
    ++textLength;
}

void MaskCounter::format() {
    char number[12];
    const auto length = static_cast<std::size_t>(formatDecimal(number, static_cast<std::int32_t>(value)));
    const std::size_t blanks = length < counterWidth ? counterWidth - length : 0;
    char* digits = room + kLead;
    std::memset(digits, ' ', blanks);
    std::memcpy(digits + blanks, number, length);
    textLength = blanks + length;
}

}  // namespace korvex
