#include "listing/table_formatter.h"
#include "listing/text_shaping.h"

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
    while (!inputTable->atEnd()) {
        writeRecord(countryInfo.dateFormat, countryInfo.dateSeparator, fourDigitYears);
        inputTable->next();
    }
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
