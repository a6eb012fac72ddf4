#pragma once

// The byte scans of the input's blocks and the output's lines. Each has a
// portable version, always compiled and the reference the others are tested
// against, and vector versions where the processor has them; the widest one
// the processor runs is chosen once, at the first scan. A vector version may
// read up to kScanSlack bytes past the data it is given (the buffers keep
// that much behind their bytes), but never lets a byte past the data decide
// anything: the last step's bits beyond the end are masked off before any
// test.

#include <cstddef>
#include <cstring>

#include "platform/devices.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define KORVEX_HAVE_SSE2_SCAN 1
#endif
#if defined(__x86_64__) || defined(__i386__)
#define KORVEX_HAVE_AVX2_SCAN 1
#endif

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

#if defined(KORVEX_HAVE_SSE2_SCAN)
// Reads up to 15 bytes past end.
const unsigned char* findAnySse2(const unsigned char* from, const unsigned char* end, Sought sought);

// Reads up to 15 bytes past the text.
inline bool holdsSse2(const char* text, std::size_t length, char byte) {
    const __m128i wanted = _mm_set1_epi8(byte);
    auto matches = [&](std::size_t from) {
        return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + from)), wanted);
    };
    __m128i found = _mm_setzero_si128();
    std::size_t at = 0;
    for (; at + 32 <= length; at += 32) found = _mm_or_si128(found, _mm_or_si128(matches(at), matches(at + 16)));
    if (at + 16 <= length) {
        found = _mm_or_si128(found, matches(at));
        at += 16;
    }
    unsigned any = static_cast<unsigned>(_mm_movemask_epi8(found));
    if (at < length) any |= static_cast<unsigned>(_mm_movemask_epi8(matches(at))) & stepBits(length - at, 16);
    return any != 0;
}
#endif

#if defined(KORVEX_HAVE_AVX2_SCAN)
// Reads up to 31 bytes past end. Requires: a processor with AVX2.
const unsigned char* findAnyAvx2(const unsigned char* from, const unsigned char* end, Sought sought);
#endif

// The widest version of findAny this processor runs.
FindAny chooseFindAny();

}  // namespace scan

// The scans the program uses.
// Requires: kScanSlack readable bytes follow the data.
inline const unsigned char* findAny(const unsigned char* from, const unsigned char* end, scan::Sought sought) {
    static const scan::FindAny chosen = scan::chooseFindAny();
    return chosen(from, end, sought);
}

inline bool holdsByte(const char* text, std::size_t length, char byte) {
#if defined(KORVEX_HAVE_SSE2_SCAN)
    if (devices::kVectorScans) return scan::holdsSse2(text, length, byte);
    return scan::holdsPortable(text, length, byte);
#else
    return scan::holdsPortable(text, length, byte);
#endif
}

}  // namespace korvex
