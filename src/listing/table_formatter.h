#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "listing/field_list.h"
#include "platform/country_info.h"
#include "platform/text_output.h"
#include "table/dbf_table.h"

namespace korvex {

// Reads a table and writes it as the tabular or the mask listing.
//
// Construction opens the table, reads the country's date settings, chooses
// the fields to list (all, or those of the field-list text), sizes the
// buffers and goes to the first record to list, passing over deleted records
// when skipDeleted is set. errorFlag() is then true when the table cannot be
// used, and no listing may be called. The output stream is borrowed.
class TableFormatter {
public:
    TableFormatter(TextOutput& output, const char* inputName, bool skipDeleted,
                   bool fourDigitYears, bool useFieldList, const char* fieldListText);

    TableFormatter(const TableFormatter&) = delete;
    TableFormatter& operator=(const TableFormatter&) = delete;

    bool errorFlag() const { return failed; }

    static bool isListable(FieldType type);

    // The tabular listing: a line of names, then a line per record.
    void writeHeader(bool fourDigitYears);
    void writeRecords(bool fourDigitYears);
    void writeRecord(std::int16_t dateFormat, const char* dateSeparator, bool fourDigitYears);

    // The mask listing: a line per record, built from mask.
    void writeMasked(const char* mask, bool fourDigitYears);

    // The longest line a mask can build.
    static constexpr int kLineLimit = 2047;

private:
    // What the listings need of a descriptor, read once before the walk
    // begins, so that nothing touches the table's status between going to
    // the first record and the first test for the end.
    struct FieldFacts {
        FieldType type;
        int length;
        int nameLength;
        char name[kNameSize + 1];
    };

    void selectAllFields();
    void selectFields(const char* text);
    // The facts of a listable field, or none for any other number.
    const FieldFacts* listable(std::int16_t field) const;
    static int displayWidth(const FieldFacts& facts, bool fourDigitYears);
    // A piece of a mask: a field, the counter or nothing, then the run of
    // the mask's characters that follows it.
    struct MaskStep {
        enum class Kind : std::uint8_t { Text, Field, Counter } kind;
        std::size_t start;        // the run's characters in MaskPlan::text
        std::size_t length;
        std::uint32_t position;   // Field: of the field in the record
        std::uint32_t available;  // Field: bytes of the field inside the record
        int storedLength;
        bool date;
    };
    struct MaskPlan {
        std::vector<MaskStep> steps;
        std::string text;
        bool hasCounter = false;
        bool hasNewline = false;  // among the mask's characters
    };

    void compileMask(const char* mask, MaskPlan& plan) const;
    std::size_t buildMaskedLine(const MaskPlan& plan, char* line, bool plainRecord,
                                const char* counterText, int counterLength, bool fourDigitYears) const;

    char columnSeparator = '\t';
    const char* listDelimiters = ",";
    std::unique_ptr<DbfTable> inputTable;
    TextOutput& outputStream;
    CountryInfo countryInfo;
    std::int16_t maxWidth = 1;
    std::vector<char> valueBuffer;
    bool failed = true;
    FieldList fieldList;

    // A listed column of the tabular listing, worked out once for the walk.
    struct Column {
        std::uint32_t position;   // of the field in the record
        std::uint32_t available;  // bytes of the field inside the record
        int nameLength;           // the width a widened cell takes
        bool reshaped;            // converted (a date of 8 bytes) or widened
        bool widened;             // the name is longer than the display width
        bool numeric;
        bool date;
    };

    // Lays out the listed columns and the room their longest line needs.
    void planColumns(bool fourDigitYears);
    // writeRecord for a plain record, straight into the output's buffer.
    void writePlainRecord(std::int16_t dateFormat, char dateSeparator, bool fourDigitYears);

    std::vector<FieldFacts> fields;
    std::vector<Column> columns;
    std::size_t lineBytes = 0;
};

}  // namespace korvex
