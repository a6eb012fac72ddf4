// The vector versions of the byte scans, and the choice of the widest one
// the processor runs.

#include "platform/byte_scan.h"

#include "platform/cpu_features.h"
#include "platform/devices.h"

#if defined(KORVEX_HAVE_AVX2_SCAN)
#include <immintrin.h>
#endif

namespace korvex::scan {

#if defined(KORVEX_HAVE_SSE2_SCAN)
namespace {

inline __m128i matches16(const unsigned char* p, __m128i a, __m128i b, __m128i c) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, a), _mm_cmpeq_epi8(bytes, b)), _mm_cmpeq_epi8(bytes, c));
}

}  // namespace

const unsigned char* findAnySse2(const unsigned char* from, const unsigned char* end, Sought sought) {
    const __m128i a = _mm_set1_epi8(static_cast<char>(sought.a));
    const __m128i b = _mm_set1_epi8(static_cast<char>(sought.b));
    const __m128i c = _mm_set1_epi8(static_cast<char>(sought.c));
    const unsigned char* p = from;
    // 64 bytes a step while they lie before end; the step that holds a byte
    // sought is looked at again 16 bytes at a time.
    for (; end - p >= 64; p += 64) {
        const __m128i any = _mm_or_si128(_mm_or_si128(matches16(p, a, b, c), matches16(p + 16, a, b, c)),
                                         _mm_or_si128(matches16(p + 32, a, b, c), matches16(p + 48, a, b, c)));
        if (_mm_movemask_epi8(any) != 0) break;
    }
    for (; p < end; p += 16) {
        const unsigned found = static_cast<unsigned>(_mm_movemask_epi8(matches16(p, a, b, c))) &
                               stepBits(static_cast<std::size_t>(end - p), 16);
        if (found != 0) return p + __builtin_ctz(found);
    }
    return end;
}
#endif

#if defined(KORVEX_HAVE_AVX2_SCAN)
namespace {

__attribute__((target("avx2"))) inline __m256i matches32(const unsigned char* p, __m256i a, __m256i b, __m256i c) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(bytes, a), _mm256_cmpeq_epi8(bytes, b)),
                           _mm256_cmpeq_epi8(bytes, c));
}

}  // namespace

__attribute__((target("avx2"))) const unsigned char* findAnyAvx2(const unsigned char* from, const unsigned char* end,
                                                               Sought sought) {
    const __m256i a = _mm256_set1_epi8(static_cast<char>(sought.a));
    const __m256i b = _mm256_set1_epi8(static_cast<char>(sought.b));
    const __m256i c = _mm256_set1_epi8(static_cast<char>(sought.c));
    const unsigned char* p = from;
    // 128 bytes a step, then 32 at a time as above.
    for (; end - p >= 128; p += 128) {
        const __m256i any = _mm256_or_si256(_mm256_or_si256(matches32(p, a, b, c), matches32(p + 32, a, b, c)),
                                            _mm256_or_si256(matches32(p + 64, a, b, c), matches32(p + 96, a, b, c)));
        if (!_mm256_testz_si256(any, any)) break;
    }
    for (; p < end; p += 32) {
        const unsigned found = static_cast<unsigned>(_mm256_movemask_epi8(matches32(p, a, b, c))) &
                               stepBits(static_cast<std::size_t>(end - p), 32);
        if (found != 0) return p + __builtin_ctz(found);
    }
    return end;
}
#endif

FindAny chooseFindAny() {
    if (!devices::kVectorScans) return findAnyPortable;
#if defined(KORVEX_HAVE_AVX2_SCAN)
    if (cpu::hasAvx2()) return findAnyAvx2;
#endif
#if defined(KORVEX_HAVE_SSE2_SCAN)
    return findAnySse2;
#else
    return findAnyPortable;
#endif
}

}  // namespace korvex::scan
