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
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char first = byte(0, i);
        const unsigned char second = byte(1, i);
        Source& s = sources[i];
        if (first == second) {
            s = {Source::Kind::Constant, 0, first};
        } else if (first == 0xF1 && second == 0xF2) {
            const std::uint32_t at = static_cast<std::uint32_t>(byte(2, i) & 0x7F) |
                                     static_cast<std::uint32_t>(byte(3, i) & 0x7F) << 7 |
                                     static_cast<std::uint32_t>(byte(4, i) & 0x7F) << 14;
            if (at >= recordLength) return;
            s = {Source::Kind::Record, at, 0};
        } else if (first == 0xF3 && second == 0xF4) {
            const std::uint32_t at = byte(2, i) & 0x7F;
            if (at >= counterBytes) return;
            s = {Source::Kind::Counter, at, 0};
        } else {
            return;  // a byte the builder made from the record's: no plan
        }
    }

    pieces.clear();
    windows.clear();
    for (std::size_t start = 0; start < n; start += 16) {
        Piece piece{};
        piece.firstWindow = static_cast<std::uint32_t>(windows.size());
        const std::size_t end = std::min(n, start + 16);
        for (Source::Kind kind : {Source::Kind::Record, Source::Kind::Counter}) {
            // Positions still to place, lowest source first; each window
            // takes all of them within 16 bytes of its first.
            std::vector<std::size_t> open;
            for (std::size_t i = start; i < end; ++i) {
                if (sources[i].kind == kind) open.push_back(i);
            }
            std::sort(open.begin(), open.end(),
                      [&sources](std::size_t a, std::size_t b) { return sources[a].at < sources[b].at; });
            for (std::size_t k = 0; k < open.size();) {
                Window window{};
                window.offset = sources[open[k]].at;
                window.fromCounter = kind == Source::Kind::Counter;
                std::memset(window.shuffle, kNone, sizeof window.shuffle);
                for (; k < open.size() && sources[open[k]].at < window.offset + 16; ++k) {
                    window.shuffle[open[k] - start] = static_cast<std::uint8_t>(sources[open[k]].at - window.offset);
                }
                windows.push_back(window);
            }
        }
        for (std::size_t i = start; i < end; ++i) {
            if (sources[i].kind == Source::Kind::Constant) piece.constant[i - start] = sources[i].value;
        }
        piece.windowCount = static_cast<std::uint32_t>(windows.size()) - piece.firstWindow;
        pieces.push_back(piece);
    }
    length = n;
    simd = simdAvailable();
    ready = true;
}

std::size_t LinePlan::execute(const unsigned char* record, const char* counter, char* line,
                              Executor executor) const {
    const bool useSimd = executor == Executor::Simd || (executor == Executor::Automatic && simd);
    return useSimd ? executeSimd(record, counter, line) : executePortable(record, counter, line);
}

std::size_t LinePlan::executePortable(const unsigned char* record, const char* counter, char* line) const {
    char* out = line;
    for (const Piece& piece : pieces) {
        std::memcpy(out, piece.constant, 16);
        for (std::uint32_t w = piece.firstWindow; w < piece.firstWindow + piece.windowCount; ++w) {
            const Window& window = windows[w];
            const char* from = window.fromCounter ? counter + window.offset
                                                  : reinterpret_cast<const char*>(record) + window.offset;
            for (int i = 0; i < 16; ++i) {
                if (window.shuffle[i] != kNone) out[i] = from[window.shuffle[i]];
            }
        }
        out += 16;
    }
    return length;
}

#if defined(KORVEX_HAVE_SSSE3_EXECUTOR)
__attribute__((target("ssse3")))
std::size_t LinePlan::executeSimd(const unsigned char* record, const char* counter, char* line) const {
    char* out = line;
    const Window* all = windows.data();
    for (const Piece& piece : pieces) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(piece.constant));
        const Window* window = all + piece.firstWindow;
        for (const Window* last = window + piece.windowCount; window != last; ++window) {
            const char* from = window->fromCounter ? counter + window->offset
                                                   : reinterpret_cast<const char*>(record) + window->offset;
            const __m128i source = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
            const __m128i shuffle = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window->shuffle));
            bytes = _mm_or_si128(bytes, _mm_shuffle_epi8(source, shuffle));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
        out += 16;
    }
    return length;
}
#else
std::size_t LinePlan::executeSimd(const unsigned char* record, const char* counter, char* line) const {
    return executePortable(record, counter, line);
}
#endif

}  // namespace korvex
