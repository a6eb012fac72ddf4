#include "listing/table_formatter.h"

#include <algorithm>
#include <cstring>

namespace korvex {

TableFormatter::TableFormatter(TextOutput& output, const char* inputName, bool skipDeleted,
                               bool fourDigitYears, bool useFieldList, const char* fieldListText)
    : inputTable(std::make_unique<DbfTable>(inputName)), outputStream(output) {
    readCountryInfo(countryInfo);
    if (inputTable->status() != DbfStatus::Ok && inputTable->status() != DbfStatus::EndOfFile) return;

    DbfTable& table = *inputTable;
    fields.resize(static_cast<std::size_t>(std::max<int>(table.fieldCount(), 0)));
    for (std::int16_t n = 1; n <= table.fieldCount(); ++n) fields[static_cast<std::size_t>(n - 1)] = readFieldFacts(table, n);

    if (useFieldList) {
        selectFields(fieldListText);
    } else {
        selectAllFields();
    }

    int widest = 1;
    int listedStored = 0;
    fieldList.reset();
    for (std::int16_t n = fieldList.next(); n != 0; n = fieldList.next()) {
        const FieldFacts* field = listable(n);
        if (field == nullptr) continue;
        widest = std::max({widest, displayWidth(*field, fourDigitYears), field->nameLength});
        listedStored = std::max(listedStored, field->length);
    }
    maxWidth = static_cast<std::int16_t>(widest);
    valueBuffer.resize(static_cast<std::size_t>(std::max<int>(maxWidth, listedStored)) + 1);

    table.rewind(skipDeleted);
    failed = false;
}

bool TableFormatter::isListable(FieldType type) {
    return type == FieldType::Character || type == FieldType::Numeric ||
           type == FieldType::Logical || type == FieldType::Date;
}

const FieldFacts* TableFormatter::listable(std::int16_t field) const {
    if (field < 1 || static_cast<std::size_t>(field) > fields.size()) return nullptr;
    const FieldFacts& facts = fields[static_cast<std::size_t>(field - 1)];
    return isListable(facts.type) ? &facts : nullptr;
}

void TableFormatter::selectAllFields() {
    fieldList = FieldList(fields.size());
    for (std::size_t n = 1; n <= fields.size(); ++n) fieldList.append(static_cast<std::int16_t>(n));
}

void TableFormatter::selectFields(const char* text) {
    const char delimiter = listDelimiters[0];
    fieldList = FieldList(1 + static_cast<std::size_t>(std::count(text, text + std::strlen(text), delimiter)));
    // Tokens are the maximal runs between delimiters; empty ones yield nothing.
    std::vector<char> token;
    for (const char* p = text; *p != '\0';) {
        if (*p == delimiter) {
            ++p;
            continue;
        }
        const char* end = p;
        while (*end != '\0' && *end != delimiter) ++end;
        token.assign(p, end);
        token.push_back('\0');
        const std::int16_t number = parseFieldToken(token.data());
        if (number != 0) fieldList.append(number);
        p = end;
    }
}

}  // namespace korvex
