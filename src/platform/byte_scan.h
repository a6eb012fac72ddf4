#pragma once

// The byte scans of the input's blocks and the output's lines. Each has a
// portable version, always compiled and the reference the others are tested
// against, and one vector loop, written once over a vector of 16 or 32
// bytes, for processors that have them; the widest one the processor runs is
// chosen once, at the first scan. A vector version may read up to kScanSlack
// bytes past the data it is given (the buffers keep that much behind their
// bytes), but never lets a byte past the data decide anything: the last
// step's bits beyond the end are masked off before any test.

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/vectors.h"

namespace korvex {

// The bytes a vector scan may read past its data.
constexpr std::size_t kScanSlack = 31;

namespace scan {

// Three bytes looked for at once; the same byte twice looks for fewer.
struct Sought {
    unsigned char a, b, c;
};

// The first byte in [from, end) that is one of those sought, or end.
using FindAny = const unsigned char* (*)(const unsigned char* from, const unsigned char* end, Sought sought);

inline const unsigned char* findAnyPortable(const unsigned char* from, const unsigned char* end, Sought sought) {
    for (const unsigned char* p = from; p < end; ++p) {
        if (*p == sought.a || *p == sought.b || *p == sought.c) return p;
    }
    return end;
}

// Whether the length bytes at text hold byte.
inline bool holdsPortable(const char* text, std::size_t length, char byte) {
    return std::memchr(text, byte, length) != nullptr;
}

// The bits of a vector step's mask that lie before the end, left bytes
// away, for a step of 16 or 32 bytes.
inline unsigned stepBits(std::size_t left, std::size_t step) {
    return left >= step ? (step == 32 ? 0xFFFFFFFFu : 0xFFFFu) : (1u << left) - 1;
}

// Below this, a byte sought is a control character, which text seldom
// holds: a scan for such bytes only first asks whether a step holds any byte
// up to the highest of them.
constexpr unsigned char kScreenedBelow = 0x20;

// Whether any of four vectors holds a byte of a, b or c. Inlined whole, so
// that the vectors stay in the registers of the caller's instruction set.
template <typename V>
[[gnu::always_inline]] inline bool holdsAnyOf(V w, V x, V y, V z, V a, V b, V c) {
    return (((w == a) | (w == b) | (w == c)) | ((x == a) | (x == b) | (x == c)) | ((y == a) | (y == b) | (y == c)) |
            ((z == a) | (z == b) | (z == c)))
        .any();
}

// The scans over a vector type V: V::kBytes bytes, V::load(p), V::splat(c),
// V::none() (no bit set), a == b (bytes alike), a | b, a.atMost(b) (the
// smaller of each pair of bytes, unsigned), a.bits() (a bit a byte) and
// a.any().
//
// The first byte in [from, end) that is one of those sought, or end: four
// vectors a step while they lie before end, then the step that holds a
// byte sought, or the last, one vector at a time. Where every byte sought
// lies below kScreenedBelow, a step is first screened for any byte up to
// the highest sought (two operations a vector, where the three bytes take
// five) and only a step that has one is looked at for the bytes themselves.
// Reads up to V::kBytes - 1 bytes past end.
template <typename V>
[[gnu::always_inline]] inline const unsigned char* findAnyOver(const unsigned char* from, const unsigned char* end,
                                                              Sought sought) {
    constexpr std::size_t kWidth = V::kBytes;
    const V a = V::splat(sought.a);
    const V b = V::splat(sought.b);
    const V c = V::splat(sought.c);
    const unsigned char highest = std::max({sought.a, sought.b, sought.c});
    const V top = V::splat(highest);
    const unsigned char* p = from;
    if (highest < kScreenedBelow) {
        for (; end - p >= static_cast<std::ptrdiff_t>(4 * kWidth); p += 4 * kWidth) {
            const V w = V::load(p), x = V::load(p + kWidth), y = V::load(p + 2 * kWidth), z = V::load(p + 3 * kWidth);
            // The least byte at each place of the four: one at most the
            // highest sought, or none.
            const V least = w.atMost(x).atMost(y.atMost(z));
            if ((least.atMost(top) == least).any() && holdsAnyOf(w, x, y, z, a, b, c)) break;
        }
    } else {
        for (; end - p >= static_cast<std::ptrdiff_t>(4 * kWidth); p += 4 * kWidth) {
            const V w = V::load(p), x = V::load(p + kWidth), y = V::load(p + 2 * kWidth), z = V::load(p + 3 * kWidth);
            if (holdsAnyOf(w, x, y, z, a, b, c)) break;
        }
    }
    for (; p < end; p += kWidth) {
        const V bytes = V::load(p);
        const unsigned found = ((bytes == a) | (bytes == b) | (bytes == c)).bits() &
                               stepBits(static_cast<std::size_t>(end - p), kWidth);
        if (found != 0) return p + __builtin_ctz(found);
    }
    return end;
}

// Whether the length bytes at text hold byte: two vectors a step, then one,
// then the last bytes masked. Reads up to V::kBytes - 1 bytes past the text.
template <typename V>
[[gnu::always_inline]] inline bool holdsOver(const char* text, std::size_t length, char byte) {
    constexpr std::size_t kWidth = V::kBytes;
    const V wanted = V::splat(static_cast<unsigned char>(byte));
    V found = V::none();
    std::size_t at = 0;
    for (; at + 2 * kWidth <= length; at += 2 * kWidth) {
        found = found | (V::load(text + at) == wanted) | (V::load(text + at + kWidth) == wanted);
    }
    if (at + kWidth <= length) {
        found = found | (V::load(text + at) == wanted);
        at += kWidth;
    }
    unsigned any = found.bits();
    if (at < length) any |= (V::load(text + at) == wanted).bits() & stepBits(length - at, kWidth);
    return any != 0;
}

#if defined(KORVEX_X86_VECTORS)
// Read up to 15 bytes past their data. Require: a processor with SSE2.
const unsigned char* findAnySse2(const unsigned char* from, const unsigned char* end, Sought sought);
bool holdsSse2(const char* text, std::size_t length, char byte);
// Reads up to 31 bytes past end. Requires: a processor with AVX2.
const unsigned char* findAnyAvx2(const unsigned char* from, const unsigned char* end, Sought sought);
#endif

// Whether the length bytes at text hold byte.
using Holds = bool (*)(const char* text, std::size_t length, char byte);

// The widest versions this processor runs; holds() in 16 bytes at most,
// since a line has only the short copies' slack behind it.
FindAny chooseFindAny();
Holds chooseHolds();

}  // namespace scan

// The scans the program uses.
// Requires: kScanSlack readable bytes follow the data.
inline const unsigned char* findAny(const unsigned char* from, const unsigned char* end, scan::Sought sought) {
    static const scan::FindAny chosen = scan::chooseFindAny();
    return chosen(from, end, sought);
}

inline bool holdsByte(const char* text, std::size_t length, char byte) {
    static const scan::Holds chosen = scan::chooseHolds();
    return chosen(text, length, byte);
}

}  // namespace korvex
