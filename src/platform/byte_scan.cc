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
// With 70 bytes left, one step of four vectors takes 64; the next load covers the last 6 and reads
// 10 past end, whose bits the mask 0x3F drops.
const unsigned char* findAnySse2(const unsigned char* from, const unsigned char* end, Sought sought) {
    return findAnyOver<Vector16>(from, end, sought);
}
#endif

#if defined(KORVEX_HAVE_AVX2_SCAN)
namespace {

// 32 bytes in an AVX2 register; only for functions compiled for AVX2, which
// take its operations in whole (flatten).
struct Vector32 {
    static constexpr std::size_t kBytes = 32;
    __m256i bytes;

    __attribute__((target("avx2"))) static Vector32 load(const void* p) {
        return {_mm256_loadu_si256(static_cast<const __m256i*>(p))};
    }
    __attribute__((target("avx2"))) static Vector32 splat(unsigned char c) {
        return {_mm256_set1_epi8(static_cast<char>(c))};
    }
    __attribute__((target("avx2"))) static Vector32 none() { return {_mm256_setzero_si256()}; }
    __attribute__((target("avx2"))) Vector32 operator==(Vector32 other) const {
        return {_mm256_cmpeq_epi8(bytes, other.bytes)};
    }
    __attribute__((target("avx2"))) Vector32 operator|(Vector32 other) const {
        return {_mm256_or_si256(bytes, other.bytes)};
    }
    __attribute__((target("avx2"))) Vector32 atMost(Vector32 other) const {
        // The minimum is unsigned: a signed one would rank bytes from 0x80 up below the control
        // characters, and such text would pass the screen in findAnyOver needlessly.
        return {_mm256_min_epu8(bytes, other.bytes)};
    }
    // Bit i stands for byte i, so the lowest bit set marks the first match. A match in byte 31
    // makes the int negative, hence the cast.
    __attribute__((target("avx2"))) unsigned bits() const { return static_cast<unsigned>(_mm256_movemask_epi8(bytes)); }
    __attribute__((target("avx2"))) bool any() const { return !_mm256_testz_si256(bytes, bytes); }
};

}  // namespace

__attribute__((target("avx2"), flatten)) const unsigned char* findAnyAvx2(const unsigned char* from,
                                                                        const unsigned char* end, Sought sought) {
    return findAnyOver<Vector32>(from, end, sought);
}
#endif

FindAny chooseFindAny() {
    if (!devices::kVectorScans) return findAnyPortable;
#if defined(KORVEX_HAVE_AVX2_SCAN)
    // Asked before SSE2, because runs() also holds for each level below the widest: on an AVX2
    // processor the test for Sse2 would succeed too.
    if (cpu::runs(cpu::Vectors::Avx2)) return findAnyAvx2;
#endif
#if defined(KORVEX_HAVE_SSE2_SCAN)
    // A processor whose widest level is Ssse3 ends up here as well.
    if (cpu::runs(cpu::Vectors::Sse2)) return findAnySse2;
#endif
    return findAnyPortable;
}

}  // namespace korvex::scan
