#pragma once

// The mask listing's builder: a mask compiled once for a table, and the record
// counter of "$+".

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "listing/field_facts.h"
#include "listing/line_plan.h"
#include "listing/text_shaping.h"
#include "platform/country_info.h"
#include "platform/short_copy.h"
#include "platform/text_output.h"
#include "table/dbf_table.h"

namespace korvex {

// A mask compiled once for a table, then used to build one line per record.
//
// Ordinary characters are copied; "$" and a run of digits stands for the
// value of that field (a Date converted, nothing else changed), "$$", "$q",
// "$p" and "$t" for '$', '"', '%' and TAB, "$+" for the record counter; any
// other "$" and character give nothing, and a "$" at the end is copied.
// A line holds at most kLineLimit characters: single characters fill it up
// to the limit, a value or the counter is taken whole only when it leaves
// the line at most kLineLimit - 1 long (a value's stored length is tested
// first), and what does not fit is left out whole.
class MaskProgram {
public:
    static constexpr std::size_t kLineLimit = 2047;
    // What build() may write: the line and the room short copies and a date
    // grown to 10 characters take behind it.
    static constexpr std::size_t kLineRoom = kLineLimit + 2 * kCopySlack;

    // counterWidth: the width the counter is widened to, for the plan;
    // lines: how many lines are to be built, which tells whether a plan
    // repays its making.
    MaskProgram(const char* mask, const std::vector<FieldFacts>& fields, const CountryInfo& country,
                bool fourDigitYears, std::size_t counterWidth, std::size_t lines = LinePlan::kRepaidAfter);

    bool usesCounter() const { return counterUsed; }
    bool hasPlan() const { return plan.usable(); }
    // The most bytes build() writes for a plain record (no NUL byte) with a
    // counter of its width, and for any record.
    std::size_t lineRoom(bool plain) const {
        return plan.holdsFor(plain, plan.counterLength()) ? plan.lineLength() : kLineRoom;
    }
    // Whether the line of a record without NUL bytes and line feeds holds no
    // line feed either: the mask's own characters hold none.
    bool cleanLinesHoldNoLineFeed() const { return plan.cleanLinesHoldNoLineFeed(); }

    // Builds the line of record (the current record's bytes, which kCopySlack
    // readable bytes follow) into line and returns its length. plain: the
    // record holds no NUL byte. counter: the counter's text, already widened,
    // in a buffer of kCounterRoom bytes.
    // Requires: line holds kLineRoom bytes.
    static constexpr std::size_t kCounterRoom = 16 + kCopySlack;
    std::size_t build(const unsigned char* record, bool plain, const char* counter,
                      std::size_t counterLength, char* line, LinePath path = LinePath::Automatic) const;

    // Adds the lines of a run of records to the batch, which has room for
    // them (lineRoom(run.plain) each), the counter going one up with each.
    template <typename Counter>
    void writeLines(const DbfTable::RecordRun& run, TextOutput::Lines& lines, Counter& counter) const {
        // Fast path: the plan replays the whole run, counter included, where
        // the counter keeps its width on every line.
        if ((!counterUsed || counter.keepsWidth()) && plan.writeRun(run, lines, counterUsed ? &counter : nullptr)) return;
        const unsigned char* record = run.first;
        for (std::size_t i = 0; i < run.count; ++i, record += run.stride) {
            // A counter that outgrows its width changes its length here.
            lines.add(build(record, run.plain, counter.text(), counterUsed ? counter.length() : 0, lines.room()));
            if (counterUsed) counter.advance();
        }
    }

private:
    std::size_t buildSteps(const unsigned char* record, bool plain, const char* counter,
                           std::size_t counterLength, char* line) const;

    // A field, the counter or nothing, then the run of the mask's characters
    // that follows it.
    struct Step {
        enum class Kind : std::uint8_t { Text, Field, Counter } kind;
        std::size_t textStart;     // the run's characters in text
        std::size_t textLength;
        std::uint32_t position;    // Field: of the field in the record
        std::uint32_t available;   // Field: bytes of the field inside the record
        std::size_t storedLength;  // Field
        bool date;                 // Field
    };

    std::vector<Step> steps;
    std::string text;  // the runs of characters, with kCopySlack bytes behind
    bool counterUsed = false;
    LinePlan plan;
    DateStyle dates;
};

// The record counter of "$+": the number of the line, from 1, as the 32-bit
// signed number it is read as, widened with blanks in front to the width of
// the header's record count; a longer number is never cut.
class MaskCounter {
public:
    // first: the number of the first line.
    explicit MaskCounter(std::uint32_t recordCount, std::uint32_t first = 1);

    const char* text() const { return digits; }
    std::size_t length() const { return textLength; }
    std::size_t width() const { return counterWidth; }
    // Whether every number up to the record count has the width, so that
    // the counter keeps it on every line.
    bool keepsWidth() const { return fits; }
    void advance() {
        ++value;
        // Fast path: one up in place, the carry running left through the
        // nines, while the number stays positive and no digit is added.
        std::size_t at = textLength;
        if (value >= 2 && value <= static_cast<std::uint32_t>(INT32_MAX)) {
            while (at > 0 && digits[at - 1] == '9') digits[--at] = '0';
            if (at > 0 && digits[at - 1] != ' ') {
                ++digits[at - 1];
                return;
            }
        }
        advanceSlowly(at);
    }

private:
    // advance() for the numbers the fast path leaves: a carry into the
    // blank before the digits or out of the first digit, and a number read
    // as negative or round to zero. at: where the carry stopped.
    void advanceSlowly(std::size_t at);
    void format();

    std::uint32_t value;  // wraps like the 32-bit number it is
    std::size_t counterWidth;
    std::size_t textLength = 0;
    bool fits;
    char digits[MaskProgram::kCounterRoom] = {};
};

}  // namespace korvex
