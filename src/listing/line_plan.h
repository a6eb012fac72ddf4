#pragma once

// The line plan: the layout a line builder gives every record without NUL
// bytes, learnt once and replayed in 16-byte pieces.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/devices.h"
#include "platform/short_copy.h"
#include "platform/text_output.h"

namespace korvex {

// Which way a line builder takes for a record without NUL bytes; the tests
// compare them. Automatic takes the plan, where there is one, with the widest
// executor the processor runs; Cells the builder's rules; the others the
// plan with the executor they name.
enum class LinePath { Automatic, Cells, PlanPortable, PlanSsse3, PlanAvx2 };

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

    // build(record, counter, line) builds the line of a record without NUL
    // bytes cell by cell and returns its length; record holds recordLength
    // bytes and kCopySlack more, counter counterLength bytes, and line the
    // builder's room. fast(record, counter, line) is the builder's own branch
    // for such a record, which takes the plan (and anything the builder adds
    // to it) while usable(). The plan is learnt from build() on probe
    // records, then checked: build() and fast() must write the same line for
    // records of every single byte and for mixed ones, or no plan is kept.
    // After compile(), usable() tells whether a plan was made.
    template <typename Build, typename Fast>
    void compile(std::size_t recordLength, std::size_t counterLength, std::size_t lineRoom,
                 const Build& build, const Fast& fast);

    bool usable() const { return ready; }
    // The builders' one guard: whether the plan gives the line of a record,
    // plain (without NUL bytes) or not, with a counter of counterLength
    // bytes, as the rules would. It does where it was made, for a plain
    // record and a counter of the length it learnt.
    bool holdsFor(bool plain, std::size_t counterLength) const {
        return ready && plain && counterLength == counterBytes;
    }
    std::size_t lineLength() const { return length; }
    // Whether the line of a record without NUL bytes and line feeds holds no
    // line feed either: the plan's constant bytes hold none.
    bool cleanLinesHoldNoLineFeed() const { return ready && !constantNewline; }
    std::size_t counterLength() const { return counterBytes; }

    // Whether this processor runs the executor of a plan path.
    static bool runs(LinePath path);

    // Writes the line of record (kCopySlack readable bytes behind it), with
    // the counter's counterLength() bytes, into line and returns its length.
    // Pieces hold the record's bytes; the counter's are copied in afterwards.
    // Requires: usable(); line holds lineLength() + kCopySlack bytes; the
    // record holds no NUL byte; runs(path) for a plan path.
    std::size_t execute(const unsigned char* record, const char* counter, char* line,
                        LinePath path = LinePath::Automatic) const {
        switch (path == LinePath::Automatic || path == LinePath::Cells ? widest : path) {
            case LinePath::PlanAvx2: executeAvx2(record, line); break;
            case LinePath::PlanSsse3: executeSsse3(record, line); break;
            default: executePortable(record, line); break;
        }
        if (!counterRuns.empty()) copyCounter(counterRuns.data(), counterRuns.size(), counter, line);
        return length;
    }

    // Where the lines of a run go: the slot of the first, the step to the
    // next and the ending behind each, all the text output's.
    using Slot = TextOutput::Lines::Slot;

    // Records whose lines a run writes: count records from first, stride
    // bytes apart; those whose first byte is passedOver (where it is a byte,
    // not -1) give no line.
    struct Records {
        const unsigned char* first;
        std::size_t count;
        std::size_t stride;
        int passedOver;
    };

    // Writes the lines of the records, each followed by the slot's ending,
    // one slot after another from the slot's start, and answers the lines
    // written. With a counter, its text (counterLength() bytes) goes into
    // each line, and it goes one up after each. A line of at most 16 bytes
    // with its ending (a short record's), or of 32 with AVX2, takes one
    // shuffle and one store (and a store of the ending where it reaches past
    // 32 bytes), and one whose record bytes lie in two stretches
    // of the record two masked loads and stores with AVX2; the others are
    // written as execute() writes them.
    // Requires: usable(); each record has kCopySlack readable bytes behind it
    // and no NUL byte; slot.lineLength() is lineLength(); slot.endingLength
    // <= 2; a slot for each line, one more where records are passed over,
    // and kCopySlack bytes more from the slot's start; a counter exactly where counterLength() is not 0, whose text
    // keeps that length on every line; runs(path) for a plan path.
    struct NoCounter {
        const char* text() const { return nullptr; }
        std::size_t length() const { return 0; }
        void advance() {}
    };
    // The builders' fast branch for a run of records: adds the lines of its
    // listed records to the batch, each with the batch's own ending and the
    // counter's text, where the plan holds for the run (more than one record,
    // plain, lines that hold no newline and are of its length, a counter of
    // the length it learnt); else adds nothing and answers false. Requires:
    // a counter that keeps its length on every line of the run.
    template <typename Run, typename Lines, typename Counter = NoCounter>
    bool writeRun(const Run& run, Lines& lines, Counter* counter = nullptr) const {
        if (run.count < 2 || !lines.newlineFreeLines() || lines.slot().lineLength() != length ||
            !holdsFor(run.plain, counter != nullptr ? counter->length() : 0)) {
            return false;
        }
        const Records records{.first = run.first, .count = run.count, .stride = run.stride, .passedOver = run.passedOver()};
        lines.addSlots(executeRun(records, lines.slot(), LinePath::Automatic, counter));
        return true;
    }
    template <typename Counter = NoCounter>
    std::size_t executeRun(const Records& records, Slot slot, LinePath path = LinePath::Automatic,
                           Counter* counter = nullptr) const {
        const std::size_t lines = runsInOneStep(path, slot.step) ? executeRunInOneStep(records, slot, path)
                                                                 : executeRunLineByLine(records, slot, path);
        if (counter != nullptr) placeCounter(slot, lines, *counter);
        return lines;
    }

private:
    // The counter's text into each of the lines a run wrote, one up after
    // each: the executors leave its bytes for it, as they leave the plan's
    // other bytes that are not the record's, and the lines are still near.
    // Out of line, where the counter and the lines have the registers.
    template <typename Counter>
    [[gnu::noinline]] void placeCounter(const Slot& slot, std::size_t lines, Counter& counter) const {
        // The counter and the plan's runs in locals: the lines' stores could
        // alias them.
        Counter local = counter;
        const CounterRun* runs = counterRuns.data();
        const std::size_t runCount = counterRuns.size();
        const std::size_t step = slot.step;
        char* at = slot.start;
        for (std::size_t i = 0; i < lines; ++i, at += step) {
            copyCounter(runs, runCount, local.text(), at);
            local.advance();
        }
        counter = local;
    }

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

    // Learns the plan from the probes' lines (see compile()).
    void learn(const std::vector<std::vector<char>>& lines, const std::vector<std::size_t>& lengths,
               std::size_t recordLength);
    // The check records of compile(), one by one: fills record (its whole
    // buffer) and counter (16 + kCopySlack bytes) with check number k, for k
    // from 0 while it answers true.
    static bool checkRecord(int k, std::vector<unsigned char>& record, char* counter);

    // Copies the counter's runs into the line the executor wrote.
    static void copyCounter(const CounterRun* runs, std::size_t runCount, const char* counter, char* line) {
        for (std::size_t k = 0; k < runCount; ++k) {
            copyExact(line + runs[k].lineOffset, counter + runs[k].counterOffset, runs[k].length);
        }
    }
    // The pieces, then the extra windows, one executor a processor's
    // instructions: bytes one by one, a 16-byte shuffle a piece, a 32-byte
    // shuffle two pieces at a time.
    void executePortable(const unsigned char* record, char* line) const;
    void executeSsse3(const unsigned char* record, char* line) const;
    void executeAvx2(const unsigned char* record, char* line) const;
    using Executor = void (LinePlan::*)(const unsigned char*, char*) const;
    Executor executorFor(LinePath path) const;
    // The one-step form executeRun() takes for a line (step: the slots'),
    // if any, and that executeRun() itself.
    enum class OneStep { None, OnePiece, TwoPieces, TwoWindows };
    OneStep oneStep(LinePath path, std::size_t step) const;
    bool runsInOneStep(LinePath path, std::size_t step) const { return oneStep(path, step) != OneStep::None; }
    std::size_t executeRunInOneStep(const Records& records, const Slot& slot, LinePath path) const;
    // The lines of a run that take no one step, each as execute() writes it
    // but for the counter's bytes, which placeCounter() puts in after the
    // run (as after the one-step forms): one loop of the path's executor.
    std::size_t executeRunLineByLine(const Records& records, const Slot& slot, LinePath path) const;
    std::size_t executeRunLineByLineSsse3(const Records& records, const Slot& slot) const;
    std::size_t executeRunLineByLineAvx2(const Records& records, const Slot& slot) const;
    template <Executor Execute, bool Passing>
    std::size_t linesOneByOne(const Records& records, const Slot& slot) const;
    // executeRun() for a line that fits one piece with its ending, two, and
    // two windows.
    std::size_t executeRunOfOnePiece(const Records& records, const Slot& slot) const;
    std::size_t executeRunOfTwoPieces(const Records& records, const Slot& slot) const;
    template <std::size_t First, std::size_t Second>
    std::size_t executeRunOfTwoWindows(const Records& records, const Slot& slot) const;
    // Learns the two windows' form of the line from where its bytes come
    // from (see TwoWindows).
    template <typename Sources>
    void learnTwoWindows(const Sources& sources);

public:
    // Whether the runs of the check records, with records passed over and
    // without, come out of executeRun() on path as execute() writes their
    // lines one by one on path. compile() asks it for the path the plan
    // takes.
    bool runsWriteTheirLines(LinePath path) const;

private:

    // Piece i of the line is constants[i] with the 16 record bytes from
    // offsets[i] shuffled in as shuffles[i] says: the source byte of each,
    // or 0x80 for none. A piece with no record byte has a window of none.
    std::vector<Bytes16> constants;
    std::vector<Bytes16> shuffles;
    std::vector<std::uint32_t> offsets;
    std::vector<Extra> extras;
    std::vector<CounterRun> counterRuns;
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
    TwoWindows twoWindows;
    std::size_t length = 0;
    std::size_t recordBytes = 1;  // the record length the plan was made for
    std::size_t counterBytes = 0;
    bool constantNewline = false;
    bool ready = false;
    LinePath widest = LinePath::PlanPortable;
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
    learn(lines, lengths, recordLength);

    // A rule that looks at a value's bytes, which the builder does not leave
    // to its own branch, shows here as a difference: the plan is dropped.
    std::vector<char>& byRules = lines[0];
    std::vector<char>& byPlan = lines[1];
    for (int k = 0; ready && checkRecord(k, record, counter); ++k) {
        const std::size_t expected = build(record.data(), counter, byRules.data());
        const std::size_t got = fast(record.data(), counter, byPlan.data());
        if (got != expected || std::memcmp(byRules.data(), byPlan.data(), got) != 0) ready = false;
    }
    if (ready && !runsWriteTheirLines(LinePath::Automatic)) ready = false;
}

}  // namespace korvex
