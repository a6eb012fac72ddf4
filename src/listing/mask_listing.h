#pragma once

// The mask listing's builder: a mask compiled once for a table, and the record
// counter of "$+".

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "listing/field_facts.h"
#include "listing/line_plan.h"
#include "listing/text_shaping.h"
#include "listing/country_info.h"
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
    MaskProgram(const char* mask, const std::vector<FieldFacts>& fields, const CountryDates& country,
                bool fourDigitYears, std::size_t counterWidth, std::size_t lines);

    bool usesCounter() const { return counterUsed; }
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
                      std::size_t counterLength, char* line) const;

    // The plan's fast branch for a run of records (see LinePlan::writeRun),
    // with the counter where the mask uses it. Requires: the counter keeps
    // its length on every line of the run.
    template <typename Counter>
    bool writeRun(const DbfTable::RecordRun& run, TextOutput::Lines& lines, Counter& counter) const {
        return plan.writeRun(run, lines, counterUsed ? &counter : nullptr);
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

    const char* text() const { return room + kLead; }
    std::size_t length() const { return textLength; }
    std::size_t width() const { return counterWidth; }
    // Whether the counter keeps its width on the next lines lines: each of
    // their numbers is positive, as read, and has no more digits than the
    // width.
    bool keepsWidthOver(std::size_t lines) const {
        return value >= 1 && lines <= widest && value - 1 <= widest - lines;
    }
    void advance() {
        ++value;
        // Fast path: one up in place while the number stays positive and
        // keeps its digits.
        if (value >= 2 && value <= static_cast<std::uint32_t>(INT32_MAX) && stepDigits()) return;
        advanceSlowly();
    }

private:
    // One up in the digits, in place: the carry runs left through the nines
    // into a digit or the blank before them. False where it runs out of the
    // text, all nines then zeros: the number gains a digit.
    bool stepDigits() {
        // Fast path: the last character, a digit whenever the number is
        // positive, is not a nine, nine steps in ten; the step loads and
        // stores the eight bytes that end with it, so that the next copy of
        // the text reads what one store wrote.
        char* last8 = room + kLead + textLength - 8;
        std::uint64_t window;
        std::memcpy(&window, last8, 8);
        if ((window & kLastByte) != kLastNine) {
            window += kLastOne;
            std::memcpy(last8, &window, 8);
            return true;
        }
        char* digits = room + kLead;
        std::size_t at = textLength;
        while (at > 0 && digits[at - 1] == '9') digits[--at] = '0';
        if (at == 0) return false;
        char& digit = digits[at - 1];
        digit = digit == ' ' ? '1' : static_cast<char>(digit + 1);
        return true;
    }
    // advance() for the numbers the fast path leaves: one that gains a
    // digit, and one read as negative or round to zero.
    void advanceSlowly();
    void format();

    std::uint32_t value;  // wraps like the 32-bit number it is
    std::size_t counterWidth;
    std::size_t textLength = 0;
    std::uint64_t widest;  // the largest such number
    // The text, from kLead on, with kLead bytes before it: eight bytes end
    // with its last character however short it is. The last of eight bytes
    // as a word, in the machine's own byte order.
    static constexpr std::size_t kLead = 8;
    static constexpr std::uint64_t kLastByte = std::bit_cast<std::uint64_t>(std::array<unsigned char, 8>{0, 0, 0, 0, 0, 0, 0, 0xFF});
    static constexpr std::uint64_t kLastNine = std::bit_cast<std::uint64_t>(std::array<unsigned char, 8>{0, 0, 0, 0, 0, 0, 0, '9'});
    static constexpr std::uint64_t kLastOne = std::bit_cast<std::uint64_t>(std::array<unsigned char, 8>{0, 0, 0, 0, 0, 0, 0, 1});
    char room[kLead + MaskProgram::kCounterRoom] = {};
};

// The mask listing's builder for the walk over the records: the compiled
// mask with the record counter, which goes one up with every line.
class CountedMask {
public:
    CountedMask(const MaskProgram& mask, std::uint32_t recordCount) : program(mask), counter(recordCount) {}

    // The most bytes a line takes, of a plain record (no NUL byte) or any,
    // where the counter keeps its width; and of the lines of a run.
    std::size_t lineRoom(bool plain) const { return program.lineRoom(plain); }
    std::size_t lineRoom(const DbfTable::RecordRun& run) const {
        return counterKeepsWidth(run) ? program.lineRoom(run.plain) : MaskProgram::kLineRoom;
    }
    bool cleanLinesHoldNoLineFeed() const { return program.cleanLinesHoldNoLineFeed(); }

    // Adds the lines of a run of records to the batch, which has room for
    // them (lineRoom(run) each), the counter going one up with each.
    void writeLines(const DbfTable::RecordRun& run, TextOutput::Lines& lines) {
        // Fast path: the plan replays the whole run, counter included.
        if (counterKeepsWidth(run) && program.writeRun(run, lines, counter)) return;
        const bool counted = program.usesCounter();
        const unsigned char* record = run.first;
        for (std::size_t i = 0; i < run.count; ++i, record += run.stride) {
            if (!run.listed(record)) continue;
            // A counter that outgrows its width changes its length here.
            lines.add(program.build(record, run.plain, counter.text(), counted ? counter.length() : 0, lines.room()));
            if (counted) counter.advance();
        }
    }

private:
    // The one test of the counter's length for a run: the plan's lines hold
    // a counter of the width, and a counter that outgrows it on a line of
    // the run (a record count read as negative) takes the steps, which may
    // write the longest line.
    bool counterKeepsWidth(const DbfTable::RecordRun& run) const {
        return !program.usesCounter() || counter.keepsWidthOver(run.lines);
    }

    const MaskProgram& program;
    MaskCounter counter;
};

}  // namespace korvex
