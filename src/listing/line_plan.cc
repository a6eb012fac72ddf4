// Learning a line plan from the builders' probe lines, and checking it.

#include "listing/line_plan.h"

#include <algorithm>
#include <cstring>

namespace korvex {

namespace {

constexpr unsigned char kNone = 0x80;

// Where a byte of the probes' lines came from.
struct Source {
    enum class Kind : std::uint8_t { Constant, Record, Counter } kind;
    std::uint32_t at;  // Record, Counter: the byte's position there
    unsigned char value;  // Constant
};

// The two windows' form of a line (see LinePlan::TwoWindows), where its
// record bytes lie in two stretches and the windows lie within the record's
// reach; else one not usable.
LinePlan::TwoWindows twoWindowsOf(const std::vector<Source>& sources, std::size_t recordBytes) {
    LinePlan::TwoWindows two;
    const std::size_t n = sources.size();
    // The shift of each record byte from its place in the line: one for
    // the bytes before split, another from split on.
    std::int64_t shift[2] = {0, 0};
    int stretches = 0;
    std::size_t split = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (sources[i].kind == Source::Kind::Counter) return two;
        if (sources[i].kind != Source::Kind::Record) continue;
        const std::int64_t d = static_cast<std::int64_t>(sources[i].at) - static_cast<std::int64_t>(i);
        if (stretches == 0) {
            shift[0] = d;
            stretches = 1;
        } else if (d != shift[stretches - 1]) {
            if (stretches == 2) return two;
            shift[1] = d;
            stretches = 2;
            split = i;
        }
    }
    // The second window holds the rest of the line and its ending.
    const std::size_t rest = n + LinePlan::kEndingRoom - split;
    if (stretches < 2 || split > 32 || rest > 32) return two;
    const std::size_t first = split <= 16 ? 16 : 32;
    const std::size_t second = rest <= 16 ? 16 : 32;
    const std::int64_t from[2] = {shift[0], static_cast<std::int64_t>(split) + shift[1]};
    const auto reach = static_cast<std::int64_t>(recordBytes + kCopySlack);
    if (from[0] < 0 || from[0] + static_cast<std::int64_t>(first) > reach || from[1] < 0 ||
        from[1] + static_cast<std::int64_t>(second) > reach) {
        return two;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (sources[i].kind == Source::Kind::Record) {
            two.taken[i] = 0xFF;
        } else {
            two.constant[i] = sources[i].value;
        }
    }
    two.split = static_cast<std::uint32_t>(split);
    two.offset[0] = static_cast<std::uint32_t>(from[0]);
    two.offset[1] = static_cast<std::uint32_t>(from[1]);
    two.bytes[0] = static_cast<std::uint32_t>(first);
    two.bytes[1] = static_cast<std::uint32_t>(second);
    two.usable = true;
    return two;
}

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

cpu::Vectors& LinePlan::instructions() {
    static cpu::Vectors chosen = cpu::widest();
    return chosen;
}

bool LinePlan::learn(const std::vector<std::vector<char>>& lines, const std::vector<std::size_t>& lengths,
                     std::size_t recordLength) {
    const std::size_t n = lengths[0];
    if (n > kMaxBytes) return false;
    for (std::size_t l : lengths) {
        if (l != n) return false;
    }
    auto byte = [&lines](int probe, std::size_t i) {
        return static_cast<unsigned char>(lines[static_cast<std::size_t>(probe)][i]);
    };
    std::vector<Source> sources(n);
    Layout learnt;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char first = byte(0, i);
        const unsigned char second = byte(1, i);
        Source& s = sources[i];
        if (first == second) {
            s = {.kind = Source::Kind::Constant, .at = 0, .value = first};
            if (first == '\n') learnt.constantNewline = true;
        } else if (first == 0xF1 && second == 0xF2) {
            const std::uint32_t at = static_cast<std::uint32_t>(byte(2, i) & 0x7F) |
                                     static_cast<std::uint32_t>(byte(3, i) & 0x7F) << 7 |
                                     static_cast<std::uint32_t>(byte(4, i) & 0x7F) << 14;
            if (at >= recordLength) return false;
            s = {.kind = Source::Kind::Record, .at = at, .value = 0};
        } else if (first == 0xF3 && second == 0xF4) {
            const std::uint32_t at = byte(2, i) & 0x7F;
            if (at >= counterBytes) return false;
            s = {.kind = Source::Kind::Counter, .at = at, .value = 0};
        } else {
            return false;  // a byte the builder made from the record's: no plan
        }
    }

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
            Extra window{.piece = static_cast<std::uint32_t>(learnt.constants.size()), .offset = sources[open[k]].at,
                         .shuffle = {}};
            std::memset(window.shuffle.bytes, kNone, sizeof window.shuffle.bytes);
            for (; k < open.size() && sources[open[k]].at < window.offset + 16; ++k) {
                window.shuffle.bytes[open[k] - start] = static_cast<std::uint8_t>(sources[open[k]].at - window.offset);
            }
            if (made == 0) {
                offset = window.offset;
                shuffle = window.shuffle;
            } else {
                learnt.extras.push_back(window);
            }
        }
        learnt.constants.push_back(constant);
        learnt.shuffles.push_back(shuffle);
        learnt.offsets.push_back(offset);
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (sources[i].kind != Source::Kind::Counter) continue;
        // Bytes that follow the previous run in both the line and the
        // counter extend it.
        if (!learnt.counterRuns.empty()) {
            CounterRun& last = learnt.counterRuns.back();
            if (last.lineOffset + last.length == i && last.counterOffset + last.length == sources[i].at) {
                ++last.length;
                continue;
            }
        }
        learnt.counterRuns.push_back({.lineOffset = static_cast<std::uint32_t>(i), .counterOffset = sources[i].at, .length = 1});
    }
    learnt.length = n;
    learnt.twoWindows = twoWindowsOf(sources, recordBytes);
    layout = std::move(learnt);
    return true;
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

bool LinePlan::runsWriteTheirLines() const {
    // Records of the check's mixed kinds, back to back as in a table and
    // with bytes between them, and an ending of two bytes no line holds
    // alike; runs of every length up to more than a piece's worth of short
    // lines, each listing every record, and each passing over records by a
    // first byte of their own: two together, one alone and the last. A run
    // writes nothing past its slots but into the short copies' slack.
    constexpr std::size_t kRecords = 12;
    constexpr char kEnding[] = {'\xE1', '\xE2'};
    constexpr unsigned char kPassedOver = 0xE5;
    constexpr char kUntouched = '\xE7';
    constexpr bool kPassed[kRecords] = {false, true, true, false, false, true, false, false, true, false, false, true};
    std::size_t reach = recordBytes;
    for (std::uint32_t offset : layout.offsets) reach = std::max<std::size_t>(reach, offset + 16);
    for (const Extra& e : layout.extras) reach = std::max<std::size_t>(reach, e.offset + 16);
    for (int k = 0; k < 2; ++k) reach = std::max<std::size_t>(reach, layout.twoWindows.offset[k] + layout.twoWindows.bytes[k]);
    static_assert(sizeof kEnding == kEndingRoom);
    const std::size_t step = layout.length + sizeof kEnding;
    char unused[16 + kCopySlack];
    std::vector<char> expected(kRecords * step + 2 * kCopySlack);
    // The bytes after a run's slots and their slack, which it must leave as
    // they were: the slot after its last, where a line of a record passed
    // over would go.
    const std::vector<char> untouched(step + kCopySlack, kUntouched);
    std::vector<char> got((kRecords + 1) * step + 2 * kCopySlack + untouched.size());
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
                execute(records.data() + i * stride, lineByLine.text(), line);
                lineByLine.advance();
                std::memcpy(line + layout.length, kEnding, sizeof kEnding);
                ++listed[i + 1];
            }
            for (std::size_t count = 1; count <= kRecords; ++count) {
                CheckCounter counter(counterBytes);
                const Records run{.first = records.data(), .count = count, .stride = stride,
                                  .passedOver = passing ? kPassedOver : -1};
                const Slot slot{.start = got.data(), .step = step, .ending = kEnding, .endingLength = sizeof kEnding};
                char* after = got.data() + listed[count] * step + kCopySlack;
                std::memcpy(after, untouched.data(), untouched.size());
                const std::size_t n = writeLines(run, slot, counterBytes == 0 ? nullptr : &counter);
                if (n != listed[count] || std::memcmp(got.data(), expected.data(), n * step) != 0) return false;
                if (std::memcmp(after, untouched.data(), untouched.size()) != 0) return false;
            }
        }
    }
    return true;
}


}  // namespace korvex
