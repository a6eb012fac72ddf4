// The tabular listing's builder: the cells of a record's line, and the plan
// that replays them.

#include "listing/tabular_listing.h"

#include <algorithm>
#include <cstring>

#include "listing/text_shaping.h"
#include "platform/short_copy.h"

namespace korvex {

namespace {
// The widest cell: a stored value of 255 bytes (a name has at most 11).
constexpr std::size_t kWidestCell = 255;
}  // namespace

TabularLine::TabularLine(const std::vector<const FieldFacts*>& listed, const CountryDates& country,
                         bool fourDigitYears, std::size_t lines)
    : dates{} {
    std::size_t recordBytes = 1;
    for (const FieldFacts* field : listed) {
        const Column column{
            .position = field->position,
            .available = field->bytesInRecord,
            .nameLength = static_cast<std::uint32_t>(field->nameLength),
            .widened = field->nameLength > displayWidth(*field, fourDigitYears),
            .numeric = field->type == FieldType::Numeric,
            .date = field->type == FieldType::Date,
        };
        columns.push_back(column);
        // The value, a converted date or a widened cell, then its separator.
        longest += std::max<std::size_t>({column.available, 10, column.nameLength}) + 1;
        recordBytes = std::max<std::size_t>(recordBytes, column.position + column.available);
    }
    dates = dateStyle(country, std::any_of(columns.begin(), columns.end(), [](const Column& each) { return each.date; }),
                      fourDigitYears);
    if (columns.empty() || lines < LinePlan::kRepaidAfter) return;

    std::vector<std::uint32_t> starts;
    std::vector<unsigned char> probe(recordBytes + kCopySlack, 'x');
    std::vector<char> line(longest + kCopySlack);
    buildCells(probe.data(), true, line.data(), &starts);
    for (std::uint32_t i = 0; i < columns.size(); ++i) {
        if (!readsContents(columns[i])) continue;
        patches.push_back({.column = i, .offset = starts[i]});
        // A value of no bytes is its cell's blanks whatever the record.
        if (columns[i].available > 0) lastValueBytes.push_back(columns[i].position + columns[i].available - 1);
    }
    plan.compile(
        recordBytes, 0, longest,
        [this](const unsigned char* record, const char*, char* out) { return buildCells(record, true, out); },
        [this](const unsigned char* record, const char*, char* out) { return build(record, true, out); });
}

void TabularLine::applyPatches(const unsigned char* record, char* line) const {
    // Each cell is built aside: its short copies would reach into the cells
    // after it, which the plan has written already.
    for (const Patch& patch : patches) {
        char cell[kWidestCell + kCopySlack];
        const std::size_t n = buildCell(columns[patch.column], record, true, cell);
        std::memcpy(line + patch.offset, cell, n);
    }
}

std::size_t TabularLine::buildCells(const unsigned char* record, bool plain, char* line,
                                    std::vector<std::uint32_t>* starts) const {
    char* out = line;
    for (const Column& column : columns) {
        if (starts != nullptr) starts->push_back(static_cast<std::uint32_t>(out - line));
        // The bytes a cell's short copies move past its end are overwritten
        // by the next cell or lie in the slack behind the line.
        out += buildCell(column, record, plain, out);
        *out++ = '\t';
    }
    // No separator after the last cell.
    return out == line ? 0 : static_cast<std::size_t>(out - line) - 1;
}

std::size_t TabularLine::buildCell(const Column& column, const unsigned char* record, bool plain,
                                   char* cell) const {
    std::size_t length = placeValue(cell, record, column.position, column.available, plain, column.date, dates);
    if (column.widened && length < column.nameLength) {
        std::memset(cell + length, ' ', column.nameLength - length);
        length = column.nameLength;
    }
    if (readsContents(column)) rightJustify(cell, length);
    return length;
}

}  // namespace korvex
