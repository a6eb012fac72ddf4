#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "listing/field_facts.h"
#include "platform/country_info.h"

namespace korvex {

// The record line of the tabular listing, laid out once for a table and a
// list of listable fields: where each value lies in the record and how its
// cell is shaped. A cell is the field's value (its bytes up to the first
// NUL), a Date value of 8 characters converted; when the field's name is
// longer than its display width the cell is widened with blanks to the
// name's length, never cut, and a widened Numeric cell is right-justified.
// Cells are separated by TAB.
class TabularLine {
public:
    TabularLine(const std::vector<const FieldFacts*>& listed, const CountryInfo& country,
                bool fourDigitYears);

    bool empty() const { return columns.empty(); }
    // The most bytes build() writes for a line.
    std::size_t maxLength() const { return longest; }

    // Builds the line of record (the current record's bytes, which kCopySlack
    // readable bytes follow) into line and returns its length. plain: the
    // record holds no NUL byte, so no value is cut short.
    // Requires: line holds maxLength() + kCopySlack bytes.
    std::size_t build(const unsigned char* record, bool plain, char* line) const;

private:
    struct Column {
        std::uint32_t position;   // of the field in the record
        std::uint32_t available;  // bytes of the field inside the record
        std::uint32_t nameLength; // the width of a widened cell
        bool widened;             // the name is longer than the display width
        bool numeric;
        bool date;
    };

    std::vector<Column> columns;
    std::size_t longest = 0;
    std::int16_t dateFormat;
    char dateSeparator;
    bool fourDigitYears;
};

}  // namespace korvex
