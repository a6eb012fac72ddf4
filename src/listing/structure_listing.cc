// The structure listing: a table's fields with their number, name, type and
// length.

#include "listing/structure_listing.h"

#include <cstdio>
#include <cstring>

#include "listing/text_shaping.h"

namespace korvex {

namespace {

// Lists a table's layout as text: the table is opened and checked before any output, then come a
// title, the heading and one row per field in field order. These words are indexed by the
// FieldType value, so their order must match it.
constexpr const char* kTypeNames[] = {"Character", "Numeric", "Logical", "Date", "Memo", "Unknown"};

constexpr const char kHeading[] =
    ":\n\n"
    "#       NAME            TYPE            SIZE\n"
    "--------------------------------------------\n";

}  // namespace

char* typeName(char* buffer, FieldType type) {
    auto index = static_cast<int>(type);
    // Values outside the enumeration, negative ones included, become Unknown, which keeps the
    // index inside the array.
    if (index < 0 || index > static_cast<int>(FieldType::Unknown)) index = static_cast<int>(FieldType::Unknown);
    std::strcpy(buffer, kTypeNames[index]);
    return buffer;
}

bool writeStructure(TextOutput& output, const char* inputName) {
    DbfTable table(inputName);
    if (table.status() != DbfStatus::Ok && table.status() != DbfStatus::EndOfFile) return false;

    output.writeText("Structure of ");
    output.writeText(inputName);
    output.write(kHeading, sizeof kHeading - 1);

    char name[kNameSize + 1];
    // The longest word, Character, fills this with 9 letters and the NUL.
    char type[10];
    char line[64];
    for (std::int16_t field = 1; field <= table.fieldCount(); ++field) {
        table.fieldName(name, field);
        padToWidth(name, kNameSize);
        typeName(type, table.fieldType(field));
        // snprintf returns the full row's length even when it cuts the text, so line must hold the
        // widest row.
        int length = std::snprintf(line, sizeof line, "%3d\t%s\t%-15s%5d\n", field, name, type,
                                   table.fieldLength(field));
        output.write(line, static_cast<std::size_t>(length));
    }
    return true;
}

}  // namespace korvex
