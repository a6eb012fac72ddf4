#pragma once

// The driver of the tabular and the mask listings: it opens the table,
// chooses the fields, and walks the records in the one loop that both
// listings share.

#include <cstdint>
#include <memory>
#include <vector>

#include "listing/field_facts.h"
#include "listing/field_list.h"
#include "listing/country_info.h"
#include "platform/text_output.h"
#include "table/dbf_table.h"

namespace korvex {

class TabularLine;

// Reads a table and writes it as the tabular or the mask listing.
//
// Construction opens the table, chooses the fields to list (all, or those
// of the field-list text), sizes the buffers and goes to the first record to
// list, passing over deleted records when skipDeleted is set. errorFlag() is
// then true when the table cannot be used, and no listing may be called.
// Both listings write dates in the country's order, read from the system
// only by a listing that writes a date, with four-digit years where
// fourDigitYears is set. The output stream is borrowed.
class TableFormatter {
public:
    TableFormatter(TextOutput& output, const char* inputName, bool skipDeleted,
                   bool fourDigitYears, bool useFieldList, const char* fieldListText);

    ~TableFormatter();

    TableFormatter(const TableFormatter&) = delete;
    TableFormatter& operator=(const TableFormatter&) = delete;

    bool errorFlag() const { return failed; }

    static bool isListable(FieldType type);

    // The tabular listing: a line of names, then a line per record. Both
    // listings stop at the first failed write to the output; the output
    // stream tells of it.
    void writeHeader();
    void writeRecords();

    // The mask listing: a line per record, built from mask.
    void writeMasked(const char* mask);

private:
    // The tabular listing's line builder, made at its first use, when the
    // output is told what the listing takes: headerLines lines of names, then
    // the records' lines.
    TabularLine& tabularLine(std::uint32_t headerLines);
    // Tells the output the bytes of the listing ahead, before its first
    // byte, so that it plans its writes by them: the header's count of the
    // longest lines builder makes, and headerLines lines more.
    template <typename Builder>
    void expectLines(const Builder& builder, std::uint32_t headerLines);
    // Walks the records and writes the line that builder makes of each.
    template <typename Builder>
    void writeLines(Builder& builder);

    void selectAllFields();
    void selectFields(const char* text);
    // The facts of a listable field, or none for any other number.
    const FieldFacts* listable(std::int16_t field) const;

    char columnSeparator = '\t';
    const char* listDelimiters = ",";
    std::unique_ptr<DbfTable> inputTable;
    TextOutput& outputStream;
    CountryDates countryDates;  // the system's, read by a listing that writes a date
    bool fourDigitYears;
    std::int16_t maxWidth = 1;
    std::vector<char> valueBuffer;
    bool failed = true;
    FieldList fieldList;
    std::vector<FieldFacts> fields;  // of every field of the table, by number
    std::vector<const FieldFacts*> listedFields;  // the listable fields of the field list, in its order
    std::unique_ptr<TabularLine> tabular;
};

}  // namespace korvex
