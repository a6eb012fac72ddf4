#pragma once

// What the listings need to know of one field, read once from its descriptor.

#include <cstdint>
#include <cstring>

#include "table/dbf_table.h"

namespace korvex {

// What the listings need of one field, read from its descriptor once before
// the walk begins, so that nothing touches the table's status between going
// to the first record and the first test for the end.
struct FieldFacts {
    FieldType type = FieldType::Unknown;
    int length = 0;                  // the stored length
    int nameLength = 0;
    char name[kNameSize + 1] = {};
    std::uint32_t position = 0;      // of the field's first byte in the record
    std::uint32_t bytesInRecord = 0; // of its bytes that lie inside the record
};

// Reads the facts of field (in 1..fieldCount) from the table's descriptor.
inline FieldFacts readFieldFacts(DbfTable& table, std::int16_t field) {
    FieldFacts facts;
    facts.type = table.fieldType(field);
    facts.length = table.fieldLength(field);
    table.fieldName(facts.name, field);
    facts.nameLength = static_cast<int>(std::strlen(facts.name));
    facts.position = table.fieldPosition(field);
    facts.bytesInRecord = static_cast<std::uint32_t>(table.fieldBytesInRecord(field));
    return facts;
}

// 10 for a Date field with four-digit years, else the stored length.
inline int displayWidth(const FieldFacts& field, bool fourDigitYears) {
    return fourDigitYears && field.type == FieldType::Date ? 10 : field.length;
}

}  // namespace korvex
