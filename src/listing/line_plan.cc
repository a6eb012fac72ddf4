// Learning a line plan from the builders' probe lines, checking it, and its
// executors.

#include "listing/line_plan.h"

#include <algorithm>
#include <cstring>

#include "platform/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KORVEX_HAVE_SHUFFLE_EXECUTORS 1
#endif

namespace korvex {

namespace {

constexpr unsigned char kNone = 0x80;

struct Source {
    enum class Kind : std::uint8_t { Constant, Record, Counter } kind;
    std::uint32_t at;  // Record, Counter: the byte's position there
    unsigned char value;  // Constant
};

// A slot's ending as two bytes, for one store of two after a line: a
// shorter ending's second byte lies where the next line or the slack begins.
struct EndingInTwo {
    explicit EndingInTwo(const TextOutput::Lines::Slot& slot)
        : bytes{slot.endingLength > 0 ? slot.ending[0] : '\0', slot.endingLength > 1 ? slot.ending[1] : '\0'} {}
    char bytes[2];
};

}  // namespace

bool LinePlan::runs(LinePath path) {
    switch (path) {
#if defined(KORVEX_HAVE_SHUFFLE_EXECUTORS)
        case LinePath::PlanSsse3: return cpu::runs(cpu::Vectors::Ssse3);
        case LinePath::PlanAvx2: return cpu::runs(cpu::Vectors::Avx2);
#else
        case LinePath::PlanSsse3:
        case LinePath::PlanAvx2: return false;
#endif
        default: return true;
    }
}

void LinePlan::learn(const std::vector<std::vector<char>>& lines, const std::vector<std::size_t>& lengths,
                     std::size_t recordLength) {
    const std::size_t n = lengths[0];
    if (n > kMaxBytes) return;
    for (std::size_t l : lengths) {
        if (l != n) return;
    }
    auto byte = [&lines](int probe, std::size_t i) {
        return static_cast<unsigned char>(lines[static_cast<std::size_t>(probe)][i]);
    };
    std::vector<Source> sources(n);
    constantNewline = false;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char first = byte(0, i);
        const unsigned char second = byte(1, i);
        Source& s = sources[i];
        if (first == second) {
            s = {.kind = Source::Kind::Constant, .at = 0, .value = first};
            if (first == '\n') constantNewline = true;
        } else if (first == 0xF1 && second == 0xF2) {
            const std::uint32_t at = static_cast<std::uint32_t>(byte(2, i) & 0x7F) |
                                     static_cast<std::uint32_t>(byte(3, i) & 0x7F) << 7 |
                                     static_cast<std::uint32_t>(byte(4, i) & 0x7F) << 14;
            if (at >= recordLength) return;
            s = {.kind = Source::Kind::Record, .at = at, .value = 0};
        } else if (first == 0xF3 && second == 0xF4) {
            const std::uint32_t at = byte(2, i) & 0x7F;
            if (at >= counterBytes) return;
            s = {.kind = Source::Kind::Counter, .at = at, .value = 0};
        } else {
            return;  // a byte the builder made from the record's: no plan
        }
    }

    constants.clear();
    shuffles.clear();
    offsets.clear();
    extras.clear();
    counterRuns.clear();
    for (std::size_t start = 0; start < n; start += 16) {
        Bytes16 constant{};
        Bytes16 shuffle;
        std::memset(shuffle.bytes, kNone, sizeof shuffle.bytes);
        std::uint32_t offset = 0;
        const std::size_t end = std::min(n, start + 16);
        // The record's bytes, lowest source first; each window takes all of
        // them within 16 bytes of its first.
        std::vector<std::size_t> open;
        for (std::size_t i = start; i < end; ++i) {
            if (sources[i].kind == Source::Kind::Record) open.push_back(i);
            if (sources[i].kind == Source::Kind::Constant) constant.bytes[i - start] = sources[i].value;
        }
        std::sort(open.begin(), open.end(),
                  [&sources](std::size_t a, std::size_t b) { return sources[a].at < sources[b].at; });
        for (std::size_t k = 0, made = 0; k < open.size(); ++made) {
            Extra window{.piece = static_cast<std::uint32_t>(constants.size()), .offset = sources[open[k]].at, .shuffle = {}};
            std::memset(window.shuffle.bytes, kNone, sizeof window.shuffle.bytes);
            for (; k < open.size() && sources[open[k]].at < window.offset + 16; ++k) {
                window.shuffle.bytes[open[k] - start] = static_cast<std::uint8_t>(sources[open[k]].at - window.offset);
            }
            if (made == 0) {
                offset = window.offset;
                shuffle = window.shuffle;
            } else {
                extras.push_back(window);
            }
        }
        constants.push_back(constant);
        shuffles.push_back(shuffle);
        offsets.push_back(offset);
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (sources[i].kind != Source::Kind::Counter) continue;
        // Bytes that follow the previous run in both the line and the
        // counter extend it.
        if (!counterRuns.empty()) {
            CounterRun& last = counterRuns.back();
            if (last.lineOffset + last.length == i && last.counterOffset + last.length == sources[i].at) {
                ++last.length;
                continue;
            }
        }
        counterRuns.push_back({.lineOffset = static_cast<std::uint32_t>(i), .counterOffset = sources[i].at, .length = 1});
    }
    length = n;
    learnTwoWindows(sources);
    widest = runs(LinePath::PlanAvx2) ? LinePath::PlanAvx2 : runs(LinePath::PlanSsse3) ? LinePath::PlanSsse3 : LinePath::PlanPortable;
    ready = true;
}

bool LinePlan::checkRecord(int k, std::vector<unsigned char>& record, char* counter) {
    constexpr int kFillers = 255;  // every byte but NUL, throughout
    constexpr int kMixed = 32;
    if (k >= kFillers + kMixed) return false;
    if (k < kFillers) {
        std::memset(record.data(), k + 1, record.size());
    } else {
        // Blanks and the bytes that rules on values could look for, often,
        // among any others; the same records on every run.
        static const char kSpecial[] = "0123456789.-+*?TFtfYyNn\n,/";
        // Blanks a quarter, half or three quarters of the bytes.
        const std::uint32_t blanks = 64u * static_cast<std::uint32_t>(1 + k % 3);
        const std::uint32_t special = blanks + (256 - blanks) / 2;
        std::uint32_t state = 2654435761u * static_cast<std::uint32_t>(k);
        for (unsigned char& c : record) {
            state = state * 1664525u + 1013904223u;
            const std::uint32_t pick = state >> 24;
            const std::uint32_t value = state >> 8 & 0xFFFF;
            c = pick < blanks    ? ' '
                : pick < special ? static_cast<unsigned char>(kSpecial[value % (sizeof kSpecial - 1)])
                                 : static_cast<unsigned char>(1 + value % 255);
        }
    }
    // Digits behind blanks, as the mask listing widens its counter: digit
    // (k + i) % 10 at i.
    static const char kDigits[] = "0123456789012345678901234567890123456789012345678901";
    static_assert(sizeof kDigits > 10 + 16 + kCopySlack);
    std::memcpy(counter, kDigits + k % 10, 16 + kCopySlack);
    std::memset(counter, ' ', static_cast<std::size_t>(k % 8));
    return true;
}

template <typename Sources>
void LinePlan::learnTwoWindows(const Sources& sources) {
    twoWindows = TwoWindows{};
    const std::size_t n = sources.size();
    // The shift of each record byte from its place in the line: one for
    // the bytes before split, another from split on.
    std::int64_t shift[2] = {0, 0};
    int stretches = 0;
    std::size_t split = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (sources[i].kind == Source::Kind::Counter) return;
        if (sources[i].kind != Source::Kind::Record) continue;
        const std::int64_t d = static_cast<std::int64_t>(sources[i].at) - static_cast<std::int64_t>(i);
        if (stretches == 0) {
            shift[0] = d;
            stretches = 1;
        } else if (d != shift[stretches - 1]) {
            if (stretches == 2) return;
            shift[1] = d;
            stretches = 2;
            split = i;
        }
    }
    // The second window holds the rest of the line and an ending of up to
    // two bytes.
    constexpr std::size_t kEndingRoom = 2;
    if (stretches < 2 || split > 32 || n + kEndingRoom - split > 32) return;
    const std::size_t first = split <= 16 ? 16 : 32;
    const std::size_t second = n + kEndingRoom - split <= 16 ? 16 : 32;
    const std::int64_t from[2] = {shift[0], static_cast<std::int64_t>(split) + shift[1]};
    const auto reach = static_cast<std::int64_t>(recordBytes + kCopySlack);
    if (from[0] < 0 || from[0] + static_cast<std::int64_t>(first) > reach || from[1] < 0 ||
        from[1] + static_cast<std::int64_t>(second) > reach) {
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (sources[i].kind == Source::Kind::Record) {
            twoWindows.taken[i] = 0xFF;
        } else {
            twoWindows.constant[i] = sources[i].value;
        }
    }
    twoWindows.split = static_cast<std::uint32_t>(split);
    twoWindows.offset[0] = static_cast<std::uint32_t>(from[0]);
    twoWindows.offset[1] = static_cast<std::uint32_t>(from[1]);
    twoWindows.bytes[0] = static_cast<std::uint32_t>(first);
    twoWindows.bytes[1] = static_cast<std::uint32_t>(second);
    twoWindows.usable = true;
}

namespace {

// A counter for the run check: digits that change with every line and keep
// their length.
class CheckCounter {
public:
    explicit CheckCounter(std::size_t length) : textLength(length) {
        for (std::size_t i = 0; i < sizeof digits; ++i) digits[i] = static_cast<char>('0' + i % 10);
    }
    const char* text() const { return digits; }
    std::size_t length() const { return textLength; }
    void advance() {
        for (std::size_t i = 0; i < textLength; ++i) digits[i] = static_cast<char>('0' + (digits[i] - '0' + 3 + i) % 10);
    }

private:
    std::size_t textLength;
    char digits[16 + kCopySlack];
};

}  // namespace

bool LinePlan::runsWriteTheirLines(LinePath path) const {
    // Records of the check's mixed kinds, back to back as in a table and
    // with bytes between them, and an ending of two bytes no line holds
    // alike; runs of every length up to more than a piece's worth of short
    // lines, each listing every record, and each passing over records by a
    // first byte of their own: two together, one alone and the last.
    constexpr std::size_t kRecords = 12;
    constexpr char kEnding[] = {'\xE1', '\xE2'};
    constexpr unsigned char kPassedOver = 0xE5;
    constexpr bool kPassed[kRecords] = {false, true, true, false, false, true, false, false, true, false, false, true};
    std::size_t reach = recordBytes;
    for (std::uint32_t offset : offsets) reach = std::max<std::size_t>(reach, offset + 16);
    for (const Extra& e : extras) reach = std::max<std::size_t>(reach, e.offset + 16);
    for (int k = 0; k < 2; ++k) reach = std::max<std::size_t>(reach, twoWindows.offset[k] + twoWindows.bytes[k]);
    const std::size_t step = length + sizeof kEnding;
    char unused[16 + kCopySlack];
    std::vector<char> expected(kRecords * step + 2 * kCopySlack);
    std::vector<char> got(kRecords * step + 2 * kCopySlack);
    for (const std::size_t stride : {recordBytes, recordBytes + 3}) {
        std::vector<unsigned char> records(kRecords * stride + reach + kCopySlack);
        std::vector<unsigned char> one(stride);
        for (std::size_t i = 0; i < kRecords; ++i) {
            checkRecord(static_cast<int>(255 + i), one, unused);
            if (kPassed[i]) {
                one[0] = kPassedOver;
            } else if (one[0] == kPassedOver) {
                one[0] = 'x';
            }
            std::copy(one.begin(), one.end(), records.begin() + static_cast<std::ptrdiff_t>(i * stride));
        }
        for (const bool passing : {false, true}) {
            // The lines of the records listed, one by one, and how many
            // there are among the first count records.
            std::size_t listed[kRecords + 1] = {0};
            CheckCounter lineByLine(counterBytes);
            for (std::size_t i = 0; i < kRecords; ++i) {
                listed[i + 1] = listed[i];
                if (passing && kPassed[i]) continue;
                char* line = expected.data() + listed[i] * step;
                execute(records.data() + i * stride, lineByLine.text(), line, path);
                lineByLine.advance();
                std::memcpy(line + length, kEnding, sizeof kEnding);
                ++listed[i + 1];
            }
            for (std::size_t count = 1; count <= kRecords; ++count) {
                CheckCounter counter(counterBytes);
                const Records run{.first = records.data(), .count = count, .stride = stride,
                                  .passedOver = passing ? kPassedOver : -1};
                const Slot slot{.start = got.data(), .step = step, .ending = kEnding, .endingLength = sizeof kEnding};
                const std::size_t n = executeRun(run, slot, path, counterBytes == 0 ? nullptr : &counter);
                if (n != listed[count] || std::memcmp(got.data(), expected.data(), n * step) != 0) return false;
            }
        }
    }
    return true;
}

LinePlan::Executor LinePlan::executorFor(LinePath path) const {
    switch (path == LinePath::Automatic || path == LinePath::Cells ? widest : path) {
        case LinePath::PlanAvx2: return &LinePlan::executeAvx2;
        case LinePath::PlanSsse3: return &LinePlan::executeSsse3;
        default: return &LinePlan::executePortable;
    }
}

LinePlan::OneStep LinePlan::oneStep(LinePath path, std::size_t step) const {
    const LinePath chosen = path == LinePath::Automatic || path == LinePath::Cells ? widest : path;
    if (chosen == LinePath::PlanPortable) return OneStep::None;
    if (extras.empty() && constants.size() <= 1 && step <= 16) return OneStep::OnePiece;
    if (chosen != LinePath::PlanAvx2) return OneStep::None;
    // An ending past the two pieces' store goes in a store of its own.
    if (extras.empty() && constants.size() <= 2 && step <= 32 + 2) return OneStep::TwoPieces;
    if (twoWindows.usable && step <= twoWindows.split + twoWindows.bytes[1]) return OneStep::TwoWindows;
    return OneStep::None;
}

std::size_t LinePlan::executeRunInOneStep(const Records& records, const Slot& slot, LinePath path) const {
    switch (oneStep(path, slot.step)) {
        case OneStep::OnePiece: return executeRunOfOnePiece(records, slot);
        case OneStep::TwoPieces: return executeRunOfTwoPieces(records, slot);
        case OneStep::TwoWindows:
            if (twoWindows.bytes[0] == 16) {
                return twoWindows.bytes[1] == 16 ? executeRunOfTwoWindows<16, 16>(records, slot)
                                                 : executeRunOfTwoWindows<16, 32>(records, slot);
            }
            return twoWindows.bytes[1] == 16 ? executeRunOfTwoWindows<32, 16>(records, slot)
                                             : executeRunOfTwoWindows<32, 32>(records, slot);
        case OneStep::None: break;
    }
    return 0;
}

// The lines of the records listed, one by one, as the executor writes them,
// each followed by the slot's ending in one store of two bytes; Passing
// where records are passed over.
template <LinePlan::Executor Execute, bool Passing>
[[gnu::always_inline]] inline std::size_t LinePlan::linesOneByOne(const Records& records, const Slot& slot) const {
    const std::size_t step = slot.step;
    const EndingInTwo ending(slot);
    const std::size_t lineLength = length;
    const std::size_t stride = records.stride;
    const int passedOver = records.passedOver;
    const unsigned char* record = records.first;
    char* at = slot.start;
    std::size_t lines = 0;
    for (std::size_t i = 0; i < records.count; ++i, record += stride) {
        if (Passing && record[0] == passedOver) continue;
        (this->*Execute)(record, at);
        std::memcpy(at + lineLength, ending.bytes, sizeof ending.bytes);
        at += step;
        ++lines;
    }
    return lines;
}

std::size_t LinePlan::executeRunLineByLine(const Records& records, const Slot& slot, LinePath path) const {
    switch (path == LinePath::Automatic || path == LinePath::Cells ? widest : path) {
        case LinePath::PlanAvx2: return executeRunLineByLineAvx2(records, slot);
        case LinePath::PlanSsse3: return executeRunLineByLineSsse3(records, slot);
        default:
            return records.passedOver < 0 ? linesOneByOne<&LinePlan::executePortable, false>(records, slot)
                                          : linesOneByOne<&LinePlan::executePortable, true>(records, slot);
    }
}

namespace {

void shufflePortable(char* out, const unsigned char* record, const std::uint8_t* shuffle, std::uint32_t offset) {
    for (int i = 0; i < 16; ++i) {
        if (shuffle[i] != kNone) out[i] = static_cast<char>(record[offset + shuffle[i]]);
    }
}

}  // namespace

void LinePlan::executePortable(const unsigned char* record, char* line) const {
    for (std::size_t i = 0; i < constants.size(); ++i) {
        char* out = line + 16 * i;
        std::memcpy(out, constants[i].bytes, 16);
        shufflePortable(out, record, shuffles[i].bytes, offsets[i]);
    }
    for (const Extra& e : extras) shufflePortable(line + 16 * e.piece, record, e.shuffle.bytes, e.offset);
}

#if defined(KORVEX_HAVE_SHUFFLE_EXECUTORS)
namespace {

__attribute__((target("ssse3"))) inline __m128i shuffled(const unsigned char* record, std::uint32_t offset,
                                                         const std::uint8_t* shuffle) {
    const __m128i source = _mm_loadu_si128(reinterpret_cast<const __m128i*>(record + offset));
    return _mm_shuffle_epi8(source, _mm_load_si128(reinterpret_cast<const __m128i*>(shuffle)));
}

// One piece of the line: its constant with its window shuffled in.
__attribute__((target("ssse3"))) inline void writePiece(char* out, const std::uint8_t* constant,
                                                        const unsigned char* record, std::uint32_t offset,
                                                        const std::uint8_t* shuffle) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_or_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(constant)),
                                  shuffled(record, offset, shuffle)));
}

// The extra windows, over the pieces already written.
__attribute__((target("ssse3"))) inline void addExtras(const unsigned char* record, char* line, const auto& extras) {
    const auto* e = extras.data();
    for (const auto* end = e + extras.size(); e != end; ++e) {
        auto* piece = reinterpret_cast<__m128i*>(line + 16 * e->piece);
        _mm_storeu_si128(piece, _mm_or_si128(_mm_loadu_si128(piece), shuffled(record, e->offset, e->shuffle.bytes)));
    }
}

}  // namespace

// The executors read the plan through locals: their stores could alias the
// plan's own members, which the compiler would load again after each.
__attribute__((target("ssse3"))) void LinePlan::executeSsse3(const unsigned char* record, char* line) const {
    const Bytes16* constant = constants.data();
    const Bytes16* shuffle = shuffles.data();
    const std::uint32_t* offset = offsets.data();
    const std::size_t n = constants.size();
    for (std::size_t i = 0; i < n; ++i) writePiece(line + 16 * i, constant[i].bytes, record, offset[i], shuffle[i].bytes);
    addExtras(record, line, extras);
}

__attribute__((target("avx2"))) void LinePlan::executeAvx2(const unsigned char* record, char* line) const {
    // Two pieces a step: each 128-bit lane shuffles its own window, as the
    // 16-byte shuffle does. A last piece alone takes the 16-byte step, so
    // that no store reaches further past the line than the pieces do.
    const Bytes16* constant = constants.data();
    const Bytes16* shuffle = shuffles.data();
    const std::uint32_t* offset = offsets.data();
    const std::size_t n = constants.size();
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        const __m256i windows = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(record + offset[i]))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(record + offset[i + 1])), 1);
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(line + 16 * i),
            _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(constant[i].bytes)),
                            _mm256_shuffle_epi8(windows, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(shuffle[i].bytes)))));
    }
    if (i < n) writePiece(line + 16 * i, constant[i].bytes, record, offset[i], shuffle[i].bytes);
    addExtras(record, line, extras);
}
__attribute__((target("ssse3"), flatten)) std::size_t LinePlan::executeRunLineByLineSsse3(const Records& records,
                                                                                         const Slot& slot) const {
    return records.passedOver < 0 ? linesOneByOne<&LinePlan::executeSsse3, false>(records, slot)
                                  : linesOneByOne<&LinePlan::executeSsse3, true>(records, slot);
}

__attribute__((target("avx2"), flatten)) std::size_t LinePlan::executeRunLineByLineAvx2(const Records& records,
                                                                                       const Slot& slot) const {
    return records.passedOver < 0 ? linesOneByOne<&LinePlan::executeAvx2, false>(records, slot)
                                  : linesOneByOne<&LinePlan::executeAvx2, true>(records, slot);
}

// The executors of a run in one step write the line of every record, and
// move on to the next slot only after a record listed: a record passed
// over has its line written over by the next one's, or left in the slot
// after the last line, with no branch taken either way.

// The line's two pieces with the ending in the bytes after the line, then
// one 32-byte shuffle and one store a record; the next line's store
// overwrites what this one wrote past its ending. A line of 31 or 32 bytes,
// whose ending reaches past the store, has its ending stored after it, in
// one store of two bytes.
__attribute__((target("avx2"))) std::size_t LinePlan::executeRunOfTwoPieces(const Records& records,
                                                                          const Slot& slot) const {
    alignas(32) std::uint8_t constant[32] = {};
    alignas(32) std::uint8_t shuffle[32];
    std::memset(shuffle, kNone, sizeof shuffle);
    std::uint32_t offset[2] = {0, 0};
    for (std::size_t i = 0; i < constants.size(); ++i) {
        std::memcpy(constant + 16 * i, constants[i].bytes, 16);
        std::memcpy(shuffle + 16 * i, shuffles[i].bytes, 16);
        offset[i] = offsets[i];
    }
    const bool endingApart = slot.step > sizeof constant;
    if (!endingApart) std::memcpy(constant + length, slot.ending, slot.endingLength);
    const EndingInTwo ending(slot);
    const __m256i constants256 = _mm256_load_si256(reinterpret_cast<const __m256i*>(constant));
    const __m256i shuffle256 = _mm256_load_si256(reinterpret_cast<const __m256i*>(shuffle));
    const std::size_t lineLength = length;
    const std::size_t step = slot.step;
    const std::size_t stride = records.stride;
    const int passedOver = records.passedOver;
    const unsigned char* record = records.first;
    char* at = slot.start;
    std::size_t lines = 0;
    for (std::size_t i = 0; i < records.count; ++i, record += stride) {
        const __m256i windows = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(record + offset[0]))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(record + offset[1])), 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at),
                            _mm256_or_si256(constants256, _mm256_shuffle_epi8(windows, shuffle256)));
        if (endingApart) std::memcpy(at + lineLength, ending.bytes, sizeof ending.bytes);
        const std::size_t listed = record[0] != passedOver;
        at += listed * step;
        lines += listed;
    }
    return lines;
}

namespace {

// Writes the bytes of a window of the record where taken says, the
// constant's elsewhere: 16 or 32 of them.
template <std::size_t Bytes>
struct Window;
template <>
struct Window<16> {
    __attribute__((target("avx2"))) static void write(char* out, const unsigned char* from, const std::uint8_t* taken,
                                                      const std::uint8_t* constant) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         _mm_or_si128(_mm_and_si128(bytes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(taken))),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(constant))));
    }
};
template <>
struct Window<32> {
    __attribute__((target("avx2"))) static void write(char* out, const unsigned char* from, const std::uint8_t* taken,
                                                      const std::uint8_t* constant) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(out),
            _mm256_or_si256(_mm256_and_si256(bytes, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(taken))),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(constant))));
    }
};

}  // namespace

// The line's two windows (see TwoWindows), with the ending among the
// constants after the line: two loads and two stores a record. The masks
// and constants are copied here, where no store of a line can reach them.
template <std::size_t First, std::size_t Second>
__attribute__((target("avx2"), flatten)) std::size_t LinePlan::executeRunOfTwoWindows(const Records& records,
                                                                                    const Slot& slot) const {
    alignas(32) std::uint8_t constant[64];
    alignas(32) std::uint8_t taken[64];
    std::memcpy(constant, twoWindows.constant, sizeof constant);
    std::memcpy(taken, twoWindows.taken, sizeof taken);
    std::memcpy(constant + length, slot.ending, slot.endingLength);
    const std::size_t split = twoWindows.split;
    const std::size_t offset0 = twoWindows.offset[0];
    const std::size_t offset1 = twoWindows.offset[1];
    const std::size_t step = slot.step;
    const std::size_t stride = records.stride;
    const int passedOver = records.passedOver;
    const unsigned char* record = records.first;
    char* at = slot.start;
    std::size_t lines = 0;
    for (std::size_t i = 0; i < records.count; ++i, record += stride) {
        Window<First>::write(at, record + offset0, taken, constant);
        Window<Second>::write(at + split, record + offset1, taken + split, constant + split);
        const std::size_t listed = record[0] != passedOver;
        at += listed * step;
        lines += listed;
    }
    return lines;
}

// The line's piece with the ending in the bytes after the line, then one
// shuffle and one store a record; the next line's store overwrites what
// this one wrote past its ending.
__attribute__((target("ssse3"))) std::size_t LinePlan::executeRunOfOnePiece(const Records& records,
                                                                           const Slot& slot) const {
    Bytes16 ended{};
    Bytes16 shuffle16;
    std::memset(shuffle16.bytes, kNone, sizeof shuffle16.bytes);
    std::uint32_t offset = 0;
    if (!constants.empty()) {
        ended = constants[0];
        shuffle16 = shuffles[0];
        offset = offsets[0];
    }
    std::memcpy(ended.bytes + length, slot.ending, slot.endingLength);
    const __m128i constant = _mm_load_si128(reinterpret_cast<const __m128i*>(ended.bytes));
    const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(shuffle16.bytes));
    const std::size_t count = records.count;
    const std::size_t stride = records.stride;
    const int passedOver = records.passedOver;
    const unsigned char* record = records.first;
    const std::size_t step = slot.step;
    char* at = slot.start;
    std::size_t i = 0;
    std::size_t lines = 0;
    // Several lines a step where they fit one piece together, the bytes
    // they take from their records lie in one window and every record is
    // listed: short records, many to a load.
    const std::size_t together = std::min<std::size_t>(count, step == 0 ? 1 : 16 / step);
    Bytes16 constants16{};
    Bytes16 shuffles16;
    std::memset(shuffles16.bytes, kNone, sizeof shuffles16.bytes);
    bool fits = together > 1 && passedOver < 0;
    for (std::size_t j = 0; fits && j < together; ++j) {
        for (std::size_t p = 0; p < step; ++p) {
            constants16.bytes[j * step + p] = ended.bytes[p];
            if (shuffle16.bytes[p] == kNone) continue;
            const std::size_t from = shuffle16.bytes[p] + j * stride;
            if (from >= 16) fits = false;
            shuffles16.bytes[j * step + p] = static_cast<std::uint8_t>(from);
        }
    }
    if (fits) {
        const __m128i constantMany = _mm_load_si128(reinterpret_cast<const __m128i*>(constants16.bytes));
        const __m128i shuffleMany = _mm_load_si128(reinterpret_cast<const __m128i*>(shuffles16.bytes));
        for (; i + together <= count; i += together, record += together * stride, at += together * step) {
            const __m128i window = _mm_loadu_si128(reinterpret_cast<const __m128i*>(record + offset));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(at),
                             _mm_or_si128(constantMany, _mm_shuffle_epi8(window, shuffleMany)));
        }
        lines = i;
    }
    for (; i < count; ++i, record += stride) {
        const __m128i window = _mm_loadu_si128(reinterpret_cast<const __m128i*>(record + offset));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_or_si128(constant, _mm_shuffle_epi8(window, shuffle)));
        const std::size_t listed = record[0] != passedOver;
        at += listed * step;
        lines += listed;
    }
    return lines;
}
#else
std::size_t LinePlan::executeRunLineByLineSsse3(const Records& records, const Slot& slot) const {
    return executeRunLineByLine(records, slot, LinePath::PlanPortable);
}
std::size_t LinePlan::executeRunLineByLineAvx2(const Records& records, const Slot& slot) const {
    return executeRunLineByLine(records, slot, LinePath::PlanPortable);
}
std::size_t LinePlan::executeRunOfTwoPieces(const Records&, const Slot&) const { return 0; }
std::size_t LinePlan::executeRunOfOnePiece(const Records&, const Slot&) const { return 0; }
template <std::size_t First, std::size_t Second>
std::size_t LinePlan::executeRunOfTwoWindows(const Records&, const Slot&) const {
    return 0;
}
void LinePlan::executeSsse3(const unsigned char* record, char* line) const { executePortable(record, line); }
void LinePlan::executeAvx2(const unsigned char* record, char* line) const { executePortable(record, line); }
#endif

}  // namespace korvex
