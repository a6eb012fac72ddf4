#pragma once

// The structure listing: a table's fields with their number, name, type and
// length.

#include "platform/text_output.h"
#include "table/dbf_table.h"

namespace korvex {

// Copies the word for type ("Character", "Numeric", ...) into buffer, which
// holds at least 10 bytes, and returns buffer.
char* typeName(char* buffer, FieldType type);

// Writes the table's fields (number, name, type, length) to output. Returns
// false, having written nothing, when the table cannot be used.
bool writeStructure(TextOutput& output, const char* inputName);

}  // namespace korvex
