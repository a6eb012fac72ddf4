// The executors of the line plans, written once over the registers of an
// instruction set: each set supplies a register of one piece (16 bytes) and
// its widest, of one or two pieces (platform/vectors.h); the portable set
// is 16 bytes in memory, shuffled byte by byte. A plan's executors, and the
// form its runs take, are chosen once, when it is compiled.

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "listing/line_plan.h"
#include "platform/vectors.h"

namespace korvex {

using Layout = LinePlan::Layout;
using Records = LinePlan::Records;
using Slot = LinePlan::Slot;

// The forms of a run, each with its one loop below: a line whose pieces fit
// one piece register with its ending, several lines a step where they can;
// a line whose pieces fit the widest register with its ending, or without
// it, which is then stored apart; a line of two windows of the record (see
// LinePlan::TwoWindows), of 16 or 32 bytes each; and any other, line by
// line.
enum class LinePlan::Executor::Form : std::uint8_t {
    LineByLine,
    OnePiece,
    Register,
    RegisterEndingApart,
    TwoWindows16x16,
    TwoWindows16x32,
    TwoWindows32x16,
    TwoWindows32x32,
};
using Form = LinePlan::Executor::Form;

namespace {

constexpr unsigned char kNone = 0x80;

// 16 bytes in memory with the operations of a vector register, for
// processors without a shuffle.
struct Portable16 {
    static constexpr std::size_t kBytes = 16;
    std::uint8_t bytes[16];

    static Portable16 load(const void* p) {
        Portable16 v;
        std::memcpy(v.bytes, p, sizeof v.bytes);
        return v;
    }
    void store(void* p) const { std::memcpy(p, bytes, sizeof bytes); }
    Portable16 operator|(Portable16 other) const {
        for (std::size_t i = 0; i < kBytes; ++i) other.bytes[i] |= bytes[i];
        return other;
    }
    Portable16 operator&(Portable16 other) const {
        for (std::size_t i = 0; i < kBytes; ++i) other.bytes[i] &= bytes[i];
        return other;
    }
    static Portable16 shuffle(Portable16 source, Portable16 control) {
        Portable16 v;
        for (std::size_t i = 0; i < kBytes; ++i) {
            v.bytes[i] = (control.bytes[i] & kNone) != 0 ? 0 : source.bytes[control.bytes[i] & 15];
        }
        return v;
    }
    static Portable16 windows(const unsigned char* base, const std::uint32_t* offsets) { return load(base + offsets[0]); }
};

// An instruction set's registers: Piece of one piece, Wide of one or two.
template <typename PieceRegister, typename WideRegister>
struct Registers {
    using Piece = PieceRegister;
    using Wide = WideRegister;
    static constexpr std::size_t kPieces = Wide::kBytes / 16;
};
using Portable = Registers<Portable16, Portable16>;
#if defined(KORVEX_X86_VECTORS)
using Ssse3 = Registers<Vector16, Vector16>;
using Avx2 = Registers<Vector16, Vector32>;
#endif

// Writes one line but for the counter's bytes: the pieces, as many at a
// time as the widest register holds, a last one alone in a piece register
// so that no store reaches further past the line than the pieces do; then
// the extra windows, over the pieces written. The plan is read through
// locals: the line's stores could alias its members, which the compiler
// would load again after each.
template <typename R>
[[gnu::always_inline]] inline void writeLine(const Layout& plan, const unsigned char* record, char* line) {
    using Piece = typename R::Piece;
    using Wide = typename R::Wide;
    const LinePlan::Bytes16* constant = plan.constants.data();
    const LinePlan::Bytes16* shuffle = plan.shuffles.data();
    const std::uint32_t* offset = plan.offsets.data();
    const std::size_t n = plan.constants.size();
    std::size_t i = 0;
    for (; i + R::kPieces <= n; i += R::kPieces) {
        const Wide windows = Wide::windows(record, offset + i);
        (Wide::load(constant[i].bytes) | Wide::shuffle(windows, Wide::load(shuffle[i].bytes))).store(line + 16 * i);
    }
    if (i < n) {
        const Piece window = Piece::windows(record, offset + i);
        (Piece::load(constant[i].bytes) | Piece::shuffle(window, Piece::load(shuffle[i].bytes))).store(line + 16 * i);
    }
    const LinePlan::Extra* e = plan.extras.data();
    for (const LinePlan::Extra* end = e + plan.extras.size(); e != end; ++e) {
        char* piece = line + 16 * e->piece;
        (Piece::load(piece) | Piece::shuffle(Piece::load(record + e->offset), Piece::load(e->shuffle.bytes))).store(piece);
    }
}

// A slot's ending in kEndingRoom bytes, for one store after a line: a
// shorter ending's last bytes lie where the next line or the slack begins.
struct Ending {
    explicit Ending(const Slot& slot) {
        for (std::size_t i = 0; i < LinePlan::kEndingRoom; ++i) bytes[i] = i < slot.endingLength ? slot.ending[i] : '\0';
    }
    char bytes[LinePlan::kEndingRoom];
};

// The lines of the records listed, one by one, each followed by the slot's
// ending; Passing where records are passed over.
template <typename R, bool Passing>
[[gnu::always_inline]] inline std::size_t linesOneByOne(const Layout& plan, const Records& records, const Slot& slot) {
    const Ending ending(slot);
    const std::size_t lineLength = plan.length;
    const std::size_t step = slot.step;
    const std::size_t stride = records.stride;
    const int passedOver = records.passedOver;
    const std::size_t count = records.count;
    const unsigned char* record = records.first;
    char* at = slot.start;
    std::size_t lines = 0;
    for (std::size_t i = 0; i < count; ++i, record += stride) {
        if (Passing && record[0] == passedOver) continue;
        writeLine<R>(plan, record, at);
        std::memcpy(at + lineLength, ending.bytes, sizeof ending.bytes);
        at += step;
        ++lines;
    }
    return lines;
}

// The one-step forms write the line of every record from the one after
// done on, write(record, at), and move on to the next slot only after a
// record listed: a record passed over has its line written over by the next
// one's, with no branch taken either way. Answers the lines written, done
// included.
template <typename Write>
[[gnu::always_inline]] inline std::size_t everyRecordInASlot(const Records& records, const Slot& slot, std::size_t done,
                                                             const Write& write) {
    const std::size_t count = records.count;
    const std::size_t step = slot.step;
    const std::size_t stride = records.stride;
    const int passedOver = records.passedOver;
    const unsigned char* record = records.first + done * stride;
    char* at = slot.start + done * step;
    std::size_t lines = done;
    for (std::size_t i = done; i < count; ++i, record += stride) {
        write(record, at);
        const std::size_t listed = record[0] != passedOver;
        at += listed * step;
        lines += listed;
    }
    return lines;
}

// The line's pieces in one register V, with the ending in the bytes after
// the line, or stored after it in one store where it reaches past V: one
// shuffle and one store a record, the next line's store overwriting what
// this one wrote past its ending. The register's constants and shuffle are
// made here, where no store of a line can reach them.
template <typename V, bool EndingApart>
[[gnu::always_inline]] inline std::size_t linesInOneRegister(const Layout& plan, const Records& records,
                                                             const Slot& slot) {
    constexpr std::size_t kPieces = V::kBytes / 16;
    alignas(32) std::uint8_t constant[V::kBytes] = {};
    alignas(32) std::uint8_t shuffle[V::kBytes];
    std::memset(shuffle, kNone, sizeof shuffle);
    std::uint32_t offset[kPieces] = {};
    for (std::size_t i = 0; i < plan.constants.size(); ++i) {
        std::memcpy(constant + 16 * i, plan.constants[i].bytes, 16);
        std::memcpy(shuffle + 16 * i, plan.shuffles[i].bytes, 16);
        offset[i] = plan.offsets[i];
    }
    if (!EndingApart) std::memcpy(constant + plan.length, slot.ending, slot.endingLength);
    const Ending ending(slot);
    const std::size_t lineLength = plan.length;
    const V constants = V::load(constant);
    const V shuffles = V::load(shuffle);
    std::size_t done = 0;
    if constexpr (kPieces == 1 && !EndingApart) {
        // Several lines a step where they fit one piece together, the bytes
        // they take from their records lie in one window and every record
        // is listed: short records, many to a load.
        const std::size_t step = slot.step;
        const std::size_t stride = records.stride;
        const std::size_t together = std::min<std::size_t>(records.count, step == 0 ? 1 : 16 / step);
        alignas(16) std::uint8_t constantMany[16] = {};
        alignas(16) std::uint8_t shuffleMany[16];
        std::memset(shuffleMany, kNone, sizeof shuffleMany);
        bool fits = together > 1 && records.passedOver < 0;
        for (std::size_t j = 0; fits && j < together; ++j) {
            for (std::size_t p = 0; p < step; ++p) {
                constantMany[j * step + p] = constant[p];
                if (shuffle[p] == kNone) continue;
                const std::size_t from = shuffle[p] + j * stride;
                if (from >= 16) fits = false;
                shuffleMany[j * step + p] = static_cast<std::uint8_t>(from);
            }
        }
        if (fits) {
            const V constants16 = V::load(constantMany);
            const V shuffles16 = V::load(shuffleMany);
            const std::size_t count = records.count;
            const std::uint32_t offset0 = offset[0];
            const unsigned char* record = records.first;
            char* at = slot.start;
            for (; done + together <= count; done += together, record += together * stride, at += together * step) {
                (constants16 | V::shuffle(V::load(record + offset0), shuffles16)).store(at);
            }
        }
    }
    return everyRecordInASlot(records, slot, done, [&](const unsigned char* record, char* at) {
        (constants | V::shuffle(V::windows(record, offset), shuffles)).store(at);
        if (EndingApart) std::memcpy(at + lineLength, ending.bytes, sizeof ending.bytes);
    });
}

// The line's two windows (see LinePlan::TwoWindows), in registers of First
// and Second bytes, with the ending among the constants after the line: two
// loads and two stores a record. The masks and constants are copied here,
// where no store of a line can reach them.
template <typename First, typename Second>
[[gnu::always_inline]] inline std::size_t linesOfTwoWindows(const Layout& plan, const Records& records,
                                                            const Slot& slot) {
    const LinePlan::TwoWindows& two = plan.twoWindows;
    alignas(32) std::uint8_t constant[64];
    alignas(32) std::uint8_t taken[64];
    std::memcpy(constant, two.constant, sizeof constant);
    std::memcpy(taken, two.taken, sizeof taken);
    std::memcpy(constant + plan.length, slot.ending, slot.endingLength);
    const std::size_t split = two.split;
    const std::size_t offset0 = two.offset[0];
    const std::size_t offset1 = two.offset[1];
    return everyRecordInASlot(records, slot, 0, [&](const unsigned char* record, char* at) {
        ((First::load(record + offset0) & First::load(taken)) | First::load(constant)).store(at);
        ((Second::load(record + offset1) & Second::load(taken + split)) | Second::load(constant + split)).store(at + split);
    });
}

// The lines of a run in the form chosen for the plan.
template <typename R>
[[gnu::always_inline]] inline std::size_t runOver(const Layout& plan, Form form, const Records& records,
                                                  const Slot& slot) {
    using Piece = typename R::Piece;
    using Wide = typename R::Wide;
    switch (form) {
        case Form::OnePiece: return linesInOneRegister<Piece, false>(plan, records, slot);
        case Form::Register: return linesInOneRegister<Wide, false>(plan, records, slot);
        case Form::RegisterEndingApart: return linesInOneRegister<Wide, true>(plan, records, slot);
        case Form::TwoWindows16x16: return linesOfTwoWindows<Piece, Piece>(plan, records, slot);
        case Form::TwoWindows16x32: return linesOfTwoWindows<Piece, Wide>(plan, records, slot);
        case Form::TwoWindows32x16: return linesOfTwoWindows<Wide, Piece>(plan, records, slot);
        case Form::TwoWindows32x32: return linesOfTwoWindows<Wide, Wide>(plan, records, slot);
        case Form::LineByLine: break;
    }
    return records.passedOver < 0 ? linesOneByOne<R, false>(plan, records, slot)
                                  : linesOneByOne<R, true>(plan, records, slot);
}

// The form a plan's runs take with the registers of R, for lines with an
// ending of kEndingRoom bytes or shorter.
template <typename R>
Form formFor(const Layout& plan) {
    constexpr std::size_t kWide = R::Wide::kBytes;
    const std::size_t step = plan.length + LinePlan::kEndingRoom;
    const std::size_t pieces = plan.constants.size();
    if (plan.extras.empty() && pieces <= 1 && step <= 16) return Form::OnePiece;
    if (plan.extras.empty() && pieces <= R::kPieces && step <= kWide) return Form::Register;
    if (plan.extras.empty() && pieces <= R::kPieces && step <= kWide + LinePlan::kEndingRoom) {
        return Form::RegisterEndingApart;
    }
    const LinePlan::TwoWindows& two = plan.twoWindows;
    if (two.usable && two.bytes[0] <= kWide && two.bytes[1] <= kWide) {
        if (two.bytes[0] == 16) return two.bytes[1] == 16 ? Form::TwoWindows16x16 : Form::TwoWindows16x32;
        return two.bytes[1] == 16 ? Form::TwoWindows32x16 : Form::TwoWindows32x32;
    }
    return Form::LineByLine;
}

// Each set's two entries, compiled for its instructions, which they take in
// whole (flatten).
void linePortable(const Layout& plan, const unsigned char* record, char* line) {
    writeLine<Portable>(plan, record, line);
}
std::size_t runPortable(const Layout& plan, Form form, const Records& records, const Slot& slot) {
    return runOver<Portable>(plan, form, records, slot);
}
#if defined(KORVEX_X86_VECTORS)
__attribute__((target("ssse3"), flatten)) void lineSsse3(const Layout& plan, const unsigned char* record, char* line) {
    writeLine<Ssse3>(plan, record, line);
}
__attribute__((target("ssse3"), flatten)) std::size_t runSsse3(const Layout& plan, Form form, const Records& records,
                                                                const Slot& slot) {
    return runOver<Ssse3>(plan, form, records, slot);
}
__attribute__((target("avx2"), flatten)) void lineAvx2(const Layout& plan, const unsigned char* record, char* line) {
    writeLine<Avx2>(plan, record, line);
}
__attribute__((target("avx2"), flatten)) std::size_t runAvx2(const Layout& plan, Form form, const Records& records,
                                                              const Slot& slot) {
    return runOver<Avx2>(plan, form, records, slot);
}
#endif

}  // namespace

LinePlan::Executor LinePlan::Executor::choose(const Layout& layout, [[maybe_unused]] cpu::Vectors instructions) {
#if defined(KORVEX_X86_VECTORS)
    if (instructions >= cpu::Vectors::Avx2) return {&lineAvx2, &runAvx2, formFor<Avx2>(layout)};
    if (instructions >= cpu::Vectors::Ssse3) return {&lineSsse3, &runSsse3, formFor<Ssse3>(layout)};
#endif
    return {&linePortable, &runPortable, formFor<Portable>(layout)};
}

}  // namespace korvex
