#pragma once

// The byte scans of the input's blocks and the output's lines. Each has a
// portable version, always compiled and the reference the others are tested
// against, and a vector version where the processor has one. A vector version
// may read up to kScanSlack bytes past the data it is given (the buffers keep
// that much behind their bytes), but never lets a byte past the data decide
// anything: the last step's bits beyond the end are masked off before any
// test.

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define KORVEX_HAVE_SSE2_SCAN 1
#endif

namespace korvex {

// The bytes a vector scan may read past its data.
constexpr std::size_t kScanSlack = 15;

namespace scan {

// The first byte in [from, end) that is NUL or other, or end.
inline const unsigned char* findNulOrPortable(const unsigned char* from, const unsigned char* end,
                                              unsigned char other) {
    for (const unsigned char* p = from; p < end; ++p) {
        if (*p == 0 || *p == other) return p;
    }
    return end;
}

// Whether the length bytes at text hold byte.
inline bool holdsPortable(const char* text, std::size_t length, char byte) {
    return std::memchr(text, byte, length) != nullptr;
}

#if defined(KORVEX_HAVE_SSE2_SCAN)
// The bits of a 16-byte step's mask that lie before end.
inline unsigned stepBits(std::size_t left) { return left >= 16 ? 0xFFFFu : (1u << left) - 1; }

inline const unsigned char* findNulOrSse2(const unsigned char* from, const unsigned char* end,
                                          unsigned char other) {
    const __m128i marker = _mm_set1_epi8(static_cast<char>(other));
    const __m128i nul = _mm_setzero_si128();
    const unsigned char* p = from;
    // 64 bytes a step while they lie before end: a byte is NUL or other
    // exactly when the smaller of it and it XOR other is 0.
    for (; end - p >= 64; p += 64) {
        __m128i least = nul;
        for (int k = 0; k < 4; ++k) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
            const __m128i low = _mm_min_epu8(bytes, _mm_xor_si128(bytes, marker));
            least = k == 0 ? low : _mm_min_epu8(least, low);
        }
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(least, nul)) != 0) break;
    }
    for (; p < end; p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned found =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, marker), _mm_cmpeq_epi8(bytes, nul)))) &
            stepBits(static_cast<std::size_t>(end - p));
        if (found != 0) return p + __builtin_ctz(found);
    }
    return end;
}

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
    if (at < length) any |= static_cast<unsigned>(_mm_movemask_epi8(matches(at))) & stepBits(length - at);
    return any != 0;
}
#endif

}  // namespace scan

// The scans the program uses: the widest version this build has.
// Requires: kScanSlack readable bytes follow the data.
inline const unsigned char* findNulOr(const unsigned char* from, const unsigned char* end, unsigned char other) {
#if defined(KORVEX_HAVE_SSE2_SCAN)
    return scan::findNulOrSse2(from, end, other);
#else
    return scan::findNulOrPortable(from, end, other);
#endif
}

inline bool holdsByte(const char* text, std::size_t length, char byte) {
#if defined(KORVEX_HAVE_SSE2_SCAN)
    return scan::holdsSse2(text, length, byte);
#else
    return scan::holdsPortable(text, length, byte);
#endif
}

}  // namespace korvex
