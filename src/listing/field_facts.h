#pragma once

#include <cstdint>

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

// 10 for a Date field with four-digit years, else the stored length.
inline int displayWidth(const FieldFacts& field, bool fourDigitYears) {
    return fourDigitYears && field.type == FieldType::Date ? 10 : field.length;
}

}  // namespace korvex
