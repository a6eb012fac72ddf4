#pragma once

// The line plan: the layout a line builder gives every record without NUL
// bytes, learnt once and replayed in 16-byte pieces. This header and
// line_plan.cc hold the plan as data, how it is learnt and how it is
// checked; line_executors.cc holds the executors that replay it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/cpu_features.h"
#include "platform/devices.h"
#include "platform/short_copy.h"
#include "platform/text_output.h"

namespace korvex {

// The layout that a line builder gives every record without NUL bytes,
// learnt once by running the builder itself on probe records, then replayed
// in 16-byte pieces: each piece of the line is a constant with bytes of the
// record, and of a counter text, shuffled in.
//
// A record without NUL bytes always gives a line of the same shape: the
// builders move bytes by position alone, and the lengths they test are the
// fields' lengths, not their contents. So the rules stay in the builder; the
// plan only remembers where its bytes went.
class LinePlan {
public:
    // A plan is made for lines and records up to this size; longer ones are
    // built cell by cell.
    static constexpr std::size_t kMaxBytes = 1u << 16;
    // The lines a plan must be used for to repay its making and its check,
    // which cost about as much as 300 lines built cell by cell and the plan's
    // own: a line of many cells repays it after some 700 lines, one of a
    // single short cell, whose plan saves least, after about 2,000. The
    // builders make none for fewer.
    static constexpr std::size_t kRepaidAfter = 2048;
    // The longest line ending the plan writes runs with: the executors store
    // it behind each line in one store of this many bytes.
    static constexpr std::size_t kEndingRoom = 2;

    // build(record, counter, line) builds the line of a record without NUL
    // bytes cell by cell and returns its length; record holds recordLength
    // bytes and kCopySlack more, counter counterLength bytes, and line the
    // builder's room. fast(record, counter, line) is the builder's own branch
    // for such a record, which takes the plan (and anything the builder adds
    // to it) where it holds. The plan is learnt from build() on probe
    // records, then checked: build() and fast() must write the same line for
    // records of every single byte and for mixed ones, and its runs the
    // lines it writes one by one, or no plan is kept. Its executors are those
    // of instructions(), chosen here once.
    template <typename Build, typename Fast>
    void compile(std::size_t recordLength, std::size_t counterLength, std::size_t lineRoom,
                 const Build& build, const Fast& fast);

    // The builders' one guard: whether the plan gives the line of a record,
    // plain (without NUL bytes) or not, with a counter of counterLength
    // bytes, as the rules would. It does where it was made, for a plain
    // record and a counter of the length it learnt.
    bool holdsFor(bool plain, std::size_t counterLength) const {
        return ready && plain && counterLength == counterBytes;
    }
    std::size_t lineLength() const { return layout.length; }
    std::size_t counterLength() const { return counterBytes; }
    // Whether the line of a record without NUL bytes and line feeds holds no
    // line feed either: the plan's constant bytes hold none.
    bool cleanLinesHoldNoLineFeed() const { return ready && !layout.constantNewline; }

    // Writes the line of record (kCopySlack readable bytes behind it), with
    // the counter's counterLength() bytes, into line and returns its length.
    // Requires: a plan was made; line holds lineLength() + kCopySlack bytes;
    // the record holds no NUL byte.
    std::size_t execute(const unsigned char* record, const char* counter, char* line) const {
        executor.line(layout, record, line);
        if (!layout.counterRuns.empty()) copyCounter(layout.counterRuns.data(), layout.counterRuns.size(), counter, line);
        return layout.length;
    }

    // The builders' fast branch for a run of records: adds the lines of its
    // listed records to the batch, each with the batch's own ending and the
    // counter's text, going one up after each, where the plan holds for the
    // run (more than one record, plain, lines that hold no newline and are
    // of its length, a counter of the length it learnt); else adds nothing
    // and answers false. Requires: a batch with a slot for each line of the
    // run; a counter exactly where the plan learnt one, which keeps its
    // length on every line of the run.
    struct NoCounter {
        const char* text() const { return nullptr; }
        std::size_t length() const { return 0; }
        void advance() {}
    };
    template <typename Run, typename Lines, typename Counter = NoCounter>
    bool writeRun(const Run& run, Lines& lines, Counter* counter = nullptr) const {
        const Slot slot = lines.slot();
        if (run.count < 2 || !lines.newlineFreeLines() || slot.lineLength() != layout.length ||
            slot.endingLength > kEndingRoom || !holdsFor(run.plain, counter != nullptr ? counter->length() : 0)) {
            return false;
        }
        const Records records{.first = run.first, .count = run.count, .stride = run.stride, .passedOver = run.passedOver()};
        lines.addSlots(writeLines(records, slot, counter));
        return true;
    }

    // The plan as data, which the executors replay.
    //
    // 16 bytes of the line or of the record.
    struct alignas(16) Bytes16 {
        std::uint8_t bytes[16];
    };
    // A further window of a piece whose record bytes lie further apart than
    // 16: the piece, the window's offset in the record and where its bytes
    // go within the piece.
    struct Extra {
        std::uint32_t piece;
        std::uint32_t offset;
        Bytes16 shuffle;
    };
    // Where a run of the counter's bytes goes in the line.
    struct CounterRun {
        std::uint32_t lineOffset;
        std::uint32_t counterOffset;
        std::uint32_t length;
    };
    // A line whose record bytes lie in two stretches of the record, the
    // second after the first in the line: the first window's bytes go to
    // the line from its start at one shift, the second's from split at
    // another; each window is loaded whole (bytes[k] bytes, 16 or 32, from
    // offset[k] in the record) and its bytes that are not the record's are
    // the line's constants. The second store overwrites what the first
    // wrote from split on, the next line's what the second wrote past the
    // line's ending.
    struct TwoWindows {
        bool usable = false;
        std::uint32_t split = 0;
        std::uint32_t offset[2] = {0, 0};
        std::uint32_t bytes[2] = {0, 0};
        alignas(32) std::uint8_t constant[64] = {};  // of the line, from its start
        alignas(32) std::uint8_t taken[64] = {};     // 0xFF where a byte is the record's
    };
    struct Layout {
        // Piece i of the line is constants[i] with the 16 record bytes from
        // offsets[i] shuffled in as shuffles[i] says: the source byte of
        // each, or 0x80 for none. A piece with no record byte has a window
        // of none. The extra windows are shuffled in after the pieces.
        std::vector<Bytes16> constants;
        std::vector<Bytes16> shuffles;
        std::vector<std::uint32_t> offsets;
        std::vector<Extra> extras;
        std::vector<CounterRun> counterRuns;
        TwoWindows twoWindows;
        std::size_t length = 0;
        bool constantNewline = false;
    };

    // Records whose lines a run writes: count records from first, stride
    // bytes apart; those whose first byte is passedOver (where it is a byte,
    // not -1) give no line.
    struct Records {
        const unsigned char* first;
        std::size_t count;
        std::size_t stride;
        int passedOver;
    };
    // Where the lines of a run go: the slot of the first, the step to the
    // next and the ending behind each, all the text output's.
    using Slot = TextOutput::Lines::Slot;

    // How a plan is replayed, chosen once for its layout and an instruction
    // set (line_executors.cc). line() writes a line but for the counter's
    // bytes. run() writes the lines of a run's listed records but for the
    // counter's bytes, each followed by the slot's ending, one slot after
    // another from the slot's start, and answers the lines written; the
    // records must end with a listed one, each must have kCopySlack
    // readable bytes behind it, and the slots kCopySlack bytes more after
    // the last line's ending.
    struct Executor {
        // Which of the run's forms run() takes, the executors' own.
        enum class Form : std::uint8_t;
        void (*line)(const Layout& layout, const unsigned char* record, char* line);
        std::size_t (*run)(const Layout& layout, Form form, const Records& records, const Slot& slot);
        Form form;

        static Executor choose(const Layout& layout, cpu::Vectors instructions);
    };

    // The instruction set whose executors plans take, as compile() finds
    // it: the widest this processor runs. The tests set each one it runs in
    // turn, to hold every executor to the rules; the program never sets it.
    static cpu::Vectors& instructions();

private:
    // Learns the plan from the probes' lines (see compile()); false where
    // the lines show no plan.
    bool learn(const std::vector<std::vector<char>>& lines, const std::vector<std::size_t>& lengths,
               std::size_t recordLength);
    // The check records of compile(), one by one: fills record (its whole
    // buffer) and counter (16 + kCopySlack bytes) with check number k, for k
    // from 0 while it answers true.
    static bool checkRecord(int k, std::vector<unsigned char>& record, char* counter);
    // Whether the runs of the check records, with records passed over and
    // without, come out of writeLines() as execute() writes their lines
    // one by one.
    bool runsWriteTheirLines() const;

    // The lines of a run's listed records with the counter's text, one up
    // after each, and their number.
    template <typename Counter>
    std::size_t writeLines(Records records, const Slot& slot, Counter* counter) const {
        // The executors write the line of a record passed over into the slot
        // of the next one listed; records passed over at the run's end have
        // none.
        if (records.passedOver >= 0) {
            while (records.count > 0 && records.first[(records.count - 1) * records.stride] == records.passedOver) {
                --records.count;
            }
        }
        const std::size_t lines = executor.run(layout, executor.form, records, slot);
        if (counter != nullptr) placeCounter(slot, lines, *counter);
        return lines;
    }
    // The counter's text into each of the lines a run wrote, one up after
    // each: the executors leave its bytes for it, as they leave the plan's
    // other bytes that are not the record's, and the lines are still near.
    // Out of line, where the counter and the lines have the registers.
    template <typename Counter>
    [[gnu::noinline]] void placeCounter(const Slot& slot, std::size_t lines, Counter& counter) const {
        // The counter and the plan's runs in locals: the lines' stores could
        // alias them.
        Counter local = counter;
        const CounterRun* runs = layout.counterRuns.data();
        const std::size_t runCount = layout.counterRuns.size();
        const std::size_t step = slot.step;
        char* at = slot.start;
        for (std::size_t i = 0; i < lines; ++i, at += step) {
            copyCounter(runs, runCount, local.text(), at);
            local.advance();
        }
        counter = local;
    }
    // Copies the counter's runs into a line the executor wrote.
    static void copyCounter(const CounterRun* runs, std::size_t runCount, const char* counter, char* line) {
        for (std::size_t k = 0; k < runCount; ++k) {
            copyExact(line + runs[k].lineOffset, counter + runs[k].counterOffset, runs[k].length);
        }
    }

    Layout layout;
    Executor executor{};
    std::size_t recordBytes = 1;  // the record length the plan was made for
    std::size_t counterBytes = 0;
    bool ready = false;
};

// The probes: two records of one byte throughout (0xF1, then 0xF2) with
// counters of another (0xF3, then 0xF4) tell the record's bytes and the
// counter's from the constants; three records whose bytes spell their own
// positions, seven bits at a time (0x80 | bits), tell where each came from.
template <typename Build, typename Fast>
void LinePlan::compile(std::size_t recordLength, std::size_t counterLength, std::size_t lineRoom,
                       const Build& build, const Fast& fast) {
    ready = false;
    counterBytes = counterLength;
    recordBytes = recordLength == 0 ? 1 : recordLength;
    if (!devices::kLinePlan) return;
    if (recordLength > kMaxBytes || lineRoom > kMaxBytes + kCopySlack || counterLength > 16) return;
    std::vector<std::vector<char>> lines(5, std::vector<char>(lineRoom + kCopySlack));
    std::vector<std::size_t> lengths(5);
    std::vector<unsigned char> record(recordLength + kCopySlack);
    char counter[16 + kCopySlack];
    for (int probe = 0; probe < 5; ++probe) {
        for (std::size_t i = 0; i < record.size(); ++i) {
            record[i] = probe < 2 ? static_cast<unsigned char>(0xF1 + probe)
                                  : static_cast<unsigned char>(0x80 | ((i >> (7 * (probe - 2))) & 0x7F));
        }
        for (std::size_t i = 0; i < sizeof counter; ++i) {
            counter[i] = static_cast<char>(probe < 2 ? 0xF3 + probe : (probe == 2 ? 0x80 | i : 0x80));
        }
        lengths[static_cast<std::size_t>(probe)] = build(record.data(), counter, lines[static_cast<std::size_t>(probe)].data());
    }
    if (!learn(lines, lengths, recordLength)) return;
    executor = Executor::choose(layout, instructions());
    ready = true;

    // A rule that looks at a value's bytes, which the builder does not leave
    // to its own branch, shows here as a difference: the plan is dropped.
    std::vector<char>& byRules = lines[0];
    std::vector<char>& byPlan = lines[1];
    for (int k = 0; ready && checkRecord(k, record, counter); ++k) {
        const std::size_t expected = build(record.data(), counter, byRules.data());
        const std::size_t got = fast(record.data(), counter, byPlan.data());
        if (got != expected || std::memcmp(byRules.data(), byPlan.data(), got) != 0) ready = false;
    }
    if (ready && !runsWriteTheirLines()) ready = false;
}

}  // namespace korvex
