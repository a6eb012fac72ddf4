#include "listing/line_plan.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#define KORVEX_HAVE_SSSE3_EXECUTOR 1
#endif

namespace korvex {

namespace {

constexpr unsigned char kNone = 0x80;

struct Source {
    enum class Kind : std::uint8_t { Constant, Record, Counter } kind;
    std::uint32_t at;  // Record, Counter: the byte's position there
    unsigned char value;  // Constant
};

}  // namespace

bool LinePlan::simdAvailable() {
#if defined(KORVEX_HAVE_SSSE3_EXECUTOR)
    return __builtin_cpu_supports("ssse3");
#else
    return false;
#endif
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

    pieces.clear();
    extras.clear();
    counterRuns.clear();
    auto emptyWindow = [] {
        Window window{};
        std::memset(window.shuffle, kNone, sizeof window.shuffle);
        return window;
    };
    for (std::size_t start = 0; start < n; start += 16) {
        Piece piece{};
        piece.first = emptyWindow();
        piece.extraFirst = static_cast<std::uint32_t>(extras.size());
        const std::size_t end = std::min(n, start + 16);
        // The record's bytes, lowest source first; each window takes all of
        // them within 16 bytes of its first.
        std::vector<std::size_t> open;
        for (std::size_t i = start; i < end; ++i) {
            if (sources[i].kind == Source::Kind::Record) open.push_back(i);
            if (sources[i].kind == Source::Kind::Constant) piece.constant[i - start] = sources[i].value;
        }
        std::sort(open.begin(), open.end(),
                  [&sources](std::size_t a, std::size_t b) { return sources[a].at < sources[b].at; });
        int made = 0;
        for (std::size_t k = 0; k < open.size(); ++made) {
            Window window = emptyWindow();
            window.offset = sources[open[k]].at;
            for (; k < open.size() && sources[open[k]].at < window.offset + 16; ++k) {
                window.shuffle[open[k] - start] = static_cast<std::uint8_t>(sources[open[k]].at - window.offset);
            }
            if (made == 0) {
                piece.first = window;
            } else {
                extras.push_back(window);
            }
        }
        piece.extraCount = static_cast<std::uint32_t>(extras.size()) - piece.extraFirst;
        pieces.push_back(piece);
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
    simd = simdAvailable();
    ready = true;
}

bool LinePlan::checkRecord(int k, std::vector<unsigned char>& record, char* counter) {
    constexpr int kFillers = 255;  // every byte but NUL, throughout
    constexpr int kMixed = 32;
    if (k >= kFillers + kMixed) return false;
    if (k < kFillers) {
        std::fill(record.begin(), record.end(), static_cast<unsigned char>(k + 1));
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
    // Digits behind blanks, as the mask listing widens its counter.
    for (std::size_t i = 0; i < 16 + kCopySlack; ++i) {
        counter[i] = i < static_cast<std::size_t>(k % 8) ? ' ' : static_cast<char>('0' + (static_cast<std::size_t>(k) + i) % 10);
    }
    return true;
}

namespace {

void shufflePortable(char* out, const unsigned char* record, const std::uint8_t* shuffle, std::uint32_t offset) {
    for (int i = 0; i < 16; ++i) {
        if (shuffle[i] != kNone) out[i] = static_cast<char>(record[offset + shuffle[i]]);
    }
}

}  // namespace

void LinePlan::copyCounter(const char* counter, char* line) const {
    for (const CounterRun& run : counterRuns) std::memcpy(line + run.lineOffset, counter + run.counterOffset, run.length);
}

std::size_t LinePlan::executePortable(const unsigned char* record, const char* counter, char* line) const {
    char* out = line;
    for (const Piece& piece : pieces) {
        std::memcpy(out, piece.constant, 16);
        shufflePortable(out, record, piece.first.shuffle, piece.first.offset);
        for (std::uint32_t w = piece.extraFirst; w < piece.extraFirst + piece.extraCount; ++w) {
            shufflePortable(out, record, extras[w].shuffle, extras[w].offset);
        }
        out += 16;
    }
    if (!counterRuns.empty()) copyCounter(counter, line);
    return length;
}

#if defined(KORVEX_HAVE_SSSE3_EXECUTOR)
__attribute__((target("ssse3"))) inline __m128i shuffled(const unsigned char* record, std::uint32_t offset,
                                                         const std::uint8_t* shuffle) {
    const __m128i source = _mm_loadu_si128(reinterpret_cast<const __m128i*>(record + offset));
    return _mm_shuffle_epi8(source, _mm_load_si128(reinterpret_cast<const __m128i*>(shuffle)));
}

__attribute__((target("ssse3")))
std::size_t LinePlan::executeSimd(const unsigned char* record, const char* counter, char* line) const {
    char* out = line;
    for (const Piece& piece : pieces) {
        __m128i bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(piece.constant));
        bytes = _mm_or_si128(bytes, shuffled(record, piece.first.offset, piece.first.shuffle));
        if (piece.extraCount != 0) {
            for (std::uint32_t w = piece.extraFirst; w < piece.extraFirst + piece.extraCount; ++w) {
                bytes = _mm_or_si128(bytes, shuffled(record, extras[w].offset, extras[w].shuffle));
            }
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
        out += 16;
    }
    if (!counterRuns.empty()) copyCounter(counter, line);
    return length;
}
#else
std::size_t LinePlan::executeSimd(const unsigned char* record, const char* counter, char* line) const {
    return executePortable(record, counter, line);
}
#endif

}  // namespace korvex
