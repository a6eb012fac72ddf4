#pragma once

// The vector registers the byte scans and the line plans are written over,
// for the kinds of processor that have them. Each operation is compiled for
// the instructions it needs and no more, so that the build runs on any
// processor of its kind; a path is taken only where the processor runs it
// (cpu::widest()), inside a function compiled for that path.

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
// x86: SSE2 and SSSE3 in 16-byte registers, AVX2 in 32-byte ones.
#define KORVEX_X86_VECTORS 1
#include <immintrin.h>
#endif

namespace korvex {

#if defined(KORVEX_X86_VECTORS)
// 16 bytes in an SSE register: SSE2, and SSSE3 for shuffle().
struct Vector16 {
    static constexpr std::size_t kBytes = 16;
    __m128i bytes;

    __attribute__((target("sse2"))) static Vector16 load(const void* p) {
        return {_mm_loadu_si128(static_cast<const __m128i*>(p))};
    }
    __attribute__((target("sse2"))) static Vector16 splat(unsigned char c) { return {_mm_set1_epi8(static_cast<char>(c))}; }
    __attribute__((target("sse2"))) static Vector16 none() { return {_mm_setzero_si128()}; }
    __attribute__((target("sse2"))) void store(void* p) const { _mm_storeu_si128(static_cast<__m128i*>(p), bytes); }
    __attribute__((target("sse2"))) Vector16 operator==(Vector16 other) const { return {_mm_cmpeq_epi8(bytes, other.bytes)}; }
    __attribute__((target("sse2"))) Vector16 operator|(Vector16 other) const { return {_mm_or_si128(bytes, other.bytes)}; }
    __attribute__((target("sse2"))) Vector16 operator&(Vector16 other) const { return {_mm_and_si128(bytes, other.bytes)}; }
    // The smaller of each pair of bytes, unsigned.
    __attribute__((target("sse2"))) Vector16 atMost(Vector16 other) const { return {_mm_min_epu8(bytes, other.bytes)}; }
    __attribute__((target("sse2"))) unsigned bits() const { return static_cast<unsigned>(_mm_movemask_epi8(bytes)); }
    __attribute__((target("sse2"))) bool any() const { return bits() != 0; }
    // Byte i is source's byte control[i], or 0 where control[i] has its high
    // bit set.
    __attribute__((target("ssse3"))) static Vector16 shuffle(Vector16 source, Vector16 control) {
        return {_mm_shuffle_epi8(source.bytes, control.bytes)};
    }
    // The 16 bytes from base + offsets[0]: the window of one piece.
    __attribute__((target("sse2"))) static Vector16 windows(const unsigned char* base, const std::uint32_t* offsets) {
        return load(base + offsets[0]);
    }
};

// 32 bytes in an AVX2 register, two 16-byte lanes.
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
    __attribute__((target("avx2"))) void store(void* p) const { _mm256_storeu_si256(static_cast<__m256i*>(p), bytes); }
    __attribute__((target("avx2"))) Vector32 operator==(Vector32 other) const {
        return {_mm256_cmpeq_epi8(bytes, other.bytes)};
    }
    __attribute__((target("avx2"))) Vector32 operator|(Vector32 other) const { return {_mm256_or_si256(bytes, other.bytes)}; }
    __attribute__((target("avx2"))) Vector32 operator&(Vector32 other) const { return {_mm256_and_si256(bytes, other.bytes)}; }
    __attribute__((target("avx2"))) Vector32 atMost(Vector32 other) const { return {_mm256_min_epu8(bytes, other.bytes)}; }
    __attribute__((target("avx2"))) unsigned bits() const { return static_cast<unsigned>(_mm256_movemask_epi8(bytes)); }
    __attribute__((target("avx2"))) bool any() const { return !_mm256_testz_si256(bytes, bytes); }
    // Each lane shuffled as Vector16::shuffle() does, from its own lane.
    __attribute__((target("avx2"))) static Vector32 shuffle(Vector32 source, Vector32 control) {
        return {_mm256_shuffle_epi8(source.bytes, control.bytes)};
    }
    // The 16 bytes from base + offsets[0] in the first lane, those from
    // base + offsets[1] in the second: the windows of two pieces.
    __attribute__((target("avx2"))) static Vector32 windows(const unsigned char* base, const std::uint32_t* offsets) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + offsets[0]));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + offsets[1]));
        return {_mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1)};
    }
};
#endif

}  // namespace korvex
