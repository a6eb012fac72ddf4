#pragma once

// The tabular listing's builder: the record line laid out once for a table and
// its listed fields.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "listing/field_facts.h"
#include "listing/line_plan.h"
#include "listing/text_shaping.h"
#include "listing/country_info.h"
#include "platform/text_output.h"
#include "table/dbf_table.h"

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
    // lines: how many lines are to be built, which tells whether a plan
    // repays its making.
    TabularLine(const std::vector<const FieldFacts*>& listed, const CountryDates& country,
                bool fourDigitYears, std::size_t lines);

    bool empty() const { return columns.empty(); }
    // The most bytes build() writes for a record, plain (no NUL byte) or not.
    std::size_t lineRoom(bool plain) const { return plan.holdsFor(plain, 0) ? plan.lineLength() : longest; }
    std::size_t lineRoom(const DbfTable::RecordRun& run) const { return lineRoom(run.plain); }
    // Whether the line of a record without NUL bytes and line feeds holds no
    // line feed either.
    bool cleanLinesHoldNoLineFeed() const { return plan.cleanLinesHoldNoLineFeed(); }

    // Builds the line of record (the current record's bytes, which kCopySlack
    // readable bytes follow) into line and returns its length. plain: the
    // record holds no NUL byte, so no value is cut short.
    // Requires: line holds lineRoom(plain) + kCopySlack bytes.
    std::size_t build(const unsigned char* record, bool plain, char* line) const {
        if (plan.holdsFor(plain, 0)) {
            // Fast path: a record without NUL bytes gives the line the plan
            // learnt, but for the cells whose rules read the value's bytes.
            const std::size_t length = plan.execute(record, nullptr, line);
            if (patchesNeeded(record)) applyPatches(record, line);
            return length;
        }
        return buildCells(record, plain, line);
    }

    // Adds the lines of a run of records to the batch, which has room for
    // them (lineRoom(run.plain) each).
    void writeLines(const DbfTable::RecordRun& run, TextOutput::Lines& lines) const {
        const TextOutput::Lines::Slot slot = lines.slot();
        if (plan.writeRun(run, lines)) {
            // Fast path: the plan replayed the whole run; the cells that read
            // their values are built over each line.
            if (!patches.empty()) {
                const unsigned char* record = run.first;
                char* line = slot.start;
                for (std::size_t i = 0; i < run.count; ++i, record += run.stride) {
                    if (!run.listed(record)) continue;
                    if (patchesNeeded(record)) applyPatches(record, line);
                    line += slot.step;
                }
            }
            return;
        }
        const unsigned char* record = run.first;
        for (std::size_t i = 0; i < run.count; ++i, record += run.stride) {
            if (run.listed(record)) lines.add(build(record, run.plain, lines.room()));
        }
    }

private:
    struct Column {
        std::uint32_t position;   // of the field in the record
        std::uint32_t available;  // bytes of the field inside the record
        std::uint32_t nameLength; // the width of a widened cell
        bool widened;             // the name is longer than the display width
        bool numeric;
        bool date;
    };

    // The cells the plan leaves to the rules, built over the line it wrote:
    // the column and where its cell begins.
    struct Patch {
        std::uint32_t column;
        std::uint32_t offset;
    };

    // Whether a column's cell depends on the bytes of its value, not only on
    // where they lie: a widened Numeric cell is right-justified by its
    // trailing blanks. buildCell() asks it before any such rule, and the
    // plan leaves these cells to buildCell().
    static bool readsContents(const Column& column) { return column.widened && column.numeric; }

    // Whether the plan's line needs its patches for a record without NUL
    // bytes: where every widened Numeric value ends in a byte that is not a
    // blank, right-justifying moves it right by its cell's padding, which is
    // the line the plan learnt (its probes hold no blank). A value with
    // trailing blanks, or of blanks only, takes the patch.
    bool patchesNeeded(const unsigned char* record) const {
        for (std::uint32_t at : lastValueBytes) {
            if (record[at] == ' ') return true;
        }
        return false;
    }
    // The cells that read their contents, of a line the plan wrote.
    void applyPatches(const unsigned char* record, char* line) const;
    // The line cell by cell; notes where each cell begins when starts is given.
    std::size_t buildCells(const unsigned char* record, bool plain, char* line,
                           std::vector<std::uint32_t>* starts = nullptr) const;
    // One cell at cell, which holds its length and kCopySlack bytes more.
    std::size_t buildCell(const Column& column, const unsigned char* record, bool plain, char* cell) const;

    std::vector<Column> columns;
    std::vector<Patch> patches;
    std::vector<std::uint32_t> lastValueBytes;  // of the patched cells' values, in the record
    LinePlan plan;
    std::size_t longest = 0;
    DateStyle dates;
};

}  // namespace korvex
