#include "listing/table_formatter.h"
#include "listing/text_shaping.h"

#include <algorithm>
#include <cstring>

namespace korvex {

void TableFormatter::writeHeader(bool fourDigitYears) {
    char* cell = valueBuffer.data();
    bool cellWritten = false;
    fieldList.reset();
    for (std::int16_t n = fieldList.next(); n != 0; n = fieldList.next()) {
        const FieldFacts* facts = listable(n);
        if (facts == nullptr) continue;
        std::memcpy(cell, facts->name, static_cast<std::size_t>(facts->nameLength) + 1);
        if (cellWritten) outputStream.put(columnSeparator);
        cellWritten = true;
        const int width = displayWidth(*facts, fourDigitYears);
        if (facts->nameLength < width) {
            padToWidth(cell, width);
            if (facts->type == FieldType::Numeric) rightJustify(cell);
        }
        outputStream.writeText(cell);
    }
    if (cellWritten) outputStream.put('\n');
}

void TableFormatter::writeRecords(bool fourDigitYears) {
    planColumns(fourDigitYears);
    const bool planFits = lineBytes <= TextOutput::kBlockSize;
    while (!inputTable->atEnd()) {
        if (planFits && inputTable->recordIsPlain()) {
            writePlainRecord(countryInfo.dateFormat, countryInfo.dateSeparator[0], fourDigitYears);
        } else {
            writeRecord(countryInfo.dateFormat, countryInfo.dateSeparator, fourDigitYears);
        }
        inputTable->next();
    }
}

void TableFormatter::planColumns(bool fourDigitYears) {
    columns.clear();
    lineBytes = 2 + kCopySlack;  // CR LF, and room for the last short copy
    fieldList.reset();
    for (std::int16_t n = fieldList.next(); n != 0; n = fieldList.next()) {
        const FieldFacts* facts = listable(n);
        if (facts == nullptr) continue;
        Column column{};
        column.position = inputTable->fieldPosition(n);
        column.available = static_cast<std::uint32_t>(inputTable->fieldBytesInRecord(n));
        column.nameLength = facts->nameLength;
        column.widened = facts->nameLength > displayWidth(*facts, fourDigitYears);
        column.numeric = facts->type == FieldType::Numeric;
        column.date = facts->type == FieldType::Date;
        column.reshaped = column.widened || (column.date && column.available == 8);
        columns.push_back(column);
        lineBytes += 1 + std::max<std::size_t>({column.available, 10, static_cast<std::size_t>(column.nameLength)});
    }
}

void TableFormatter::writePlainRecord(std::int16_t dateFormat, char dateSeparator,
                                      bool fourDigitYears) {
    if (columns.empty()) return;
    char* const line = outputStream.reserve(lineBytes);
    char* out = line;
    const unsigned char* record = inputTable->recordData();
    for (const Column& column : columns) {
        char* const cell = out;
        // The bytes a short copy moves past the value are overwritten or never
        // committed, and the record has slack behind it.
        copyShort(out, record + column.position, column.available);
        out += column.available;
        if (column.reshaped) {
            if (column.date && column.available == 8) {
                out = cell + rearrangeDate(cell, dateFormat, dateSeparator, fourDigitYears);
            }
            if (column.widened) {
                while (out - cell < column.nameLength) *out++ = ' ';
                if (column.numeric) rightJustify(cell, static_cast<std::size_t>(out - cell));
            }
        }
        *out++ = columnSeparator;
    }
    out[-1] = '\r';  // in place of the separator after the last cell
    *out++ = '\n';
    outputStream.commit(static_cast<std::size_t>(out - line));
}

void TableFormatter::writeRecord(std::int16_t dateFormat, const char* dateSeparator,
                                 bool fourDigitYears) {
    char* cell = valueBuffer.data();
    bool cellWritten = false;
    fieldList.reset();
    for (std::int16_t n = fieldList.next(); n != 0; n = fieldList.next()) {
        const FieldFacts* facts = listable(n);
        if (facts == nullptr) continue;
        inputTable->fieldValue(cell, n);
        if (cellWritten) outputStream.put(columnSeparator);
        cellWritten = true;
        if (facts->type == FieldType::Date) convertDate(cell, dateFormat, dateSeparator, fourDigitYears);
        if (facts->nameLength > displayWidth(*facts, fourDigitYears)) {
            padToWidth(cell, facts->nameLength);
            if (facts->type == FieldType::Numeric) rightJustify(cell);
        }
        outputStream.writeText(cell);
    }
    if (cellWritten) outputStream.put('\n');
}

}  // namespace korvex
