#include "listing/tabular_listing.h"

#include <algorithm>
#include <cstring>

#include "listing/table_formatter.h"
#include "listing/text_shaping.h"
#include "platform/short_copy.h"

namespace korvex {

TabularLine::TabularLine(const std::vector<const FieldFacts*>& listed, const CountryInfo& country,
                         bool useFourDigitYears)
    : dateFormat(country.dateFormat), dateSeparator(country.dateSeparator[0]),
      fourDigitYears(useFourDigitYears) {
    for (const FieldFacts* field : listed) {
        const Column column{
            .position = field->position,
            .available = field->bytesInRecord,
            .nameLength = static_cast<std::uint32_t>(field->nameLength),
            .widened = field->nameLength > displayWidth(*field, fourDigitYears),
            .numeric = field->type == FieldType::Numeric,
            .date = field->type == FieldType::Date,
        };
        columns.push_back(column);
        // The value, a converted date or a widened cell, then its separator.
        longest += std::max<std::size_t>({column.available, 10, column.nameLength}) + 1;
    }
}

std::size_t TabularLine::build(const unsigned char* record, bool plain, char* line) const {
    char* out = line;
    for (const Column& column : columns) {
        char* const cell = out;
        // The bytes a short copy moves past the value are overwritten by the
        // next cell or lie in the slack behind the line.
        copyShort(cell, record + column.position, column.available);
        std::size_t length = column.available;
        if (!plain) {
            // Fast path above: a record without NUL bytes gives every value whole.
            const void* nul = std::memchr(cell, '\0', length);
            if (nul != nullptr) length = static_cast<std::size_t>(static_cast<const char*>(nul) - cell);
        }
        if (column.date && length == 8) length = rearrangeDate(cell, dateFormat, dateSeparator, fourDigitYears);
        if (column.widened) {
            if (length < column.nameLength) {
                std::memset(cell + length, ' ', column.nameLength - length);
                length = column.nameLength;
            }
            if (column.numeric) rightJustify(cell, length);
        }
        out = cell + length;
        *out++ = '\t';
    }
    // No separator after the last cell.
    return out == line ? 0 : static_cast<std::size_t>(out - line) - 1;
}

void TableFormatter::writeHeader(bool fourDigitYears) {
    char* cell = valueBuffer.data();
    bool cellWritten = false;
    fieldList.reset();
    for (std::int16_t n = fieldList.next(); n != 0; n = fieldList.next()) {
        const FieldFacts* field = listable(n);
        if (field == nullptr) continue;
        std::memcpy(cell, field->name, static_cast<std::size_t>(field->nameLength) + 1);
        if (cellWritten) outputStream.put(columnSeparator);
        cellWritten = true;
        const int width = displayWidth(*field, fourDigitYears);
        if (field->nameLength < width) {
            padToWidth(cell, width);
            if (field->type == FieldType::Numeric) rightJustify(cell);
        }
        outputStream.writeText(cell);
    }
    if (cellWritten) outputStream.put('\n');
}

void TableFormatter::writeRecords(bool fourDigitYears) {
    std::vector<const FieldFacts*> listed;
    fieldList.reset();
    for (std::int16_t n = fieldList.next(); n != 0; n = fieldList.next()) {
        if (const FieldFacts* field = listable(n)) listed.push_back(field);
    }
    const TabularLine line(listed, countryInfo, fourDigitYears);
    // One test of the output per record: the listing stops at the first
    // failed write, and the caller reports it.
    while (!inputTable->atEnd() && !outputStream.isFailed()) {
        if (!line.empty()) {
            char* out = outputStream.reserve(line.maxLength());
            outputStream.commitLine(line.build(inputTable->recordData(), inputTable->recordIsPlain(), out));
        }
        inputTable->next();
    }
}

}  // namespace korvex
