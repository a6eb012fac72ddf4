// Every version of the byte scans against the portable one, for data of
// every length up to 100 and many up to 200, at every offset within 16
// bytes, with the byte sought at each position or nowhere, and the bytes
// behind the data made of the bytes sought, the first of them or not: a
// version that lets them count finds them.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "platform/byte_scan.h"
#include "platform/cpu_features.h"

namespace korvex {
namespace {

struct FindVersion {
    const char* name;
    scan::FindAny find;
    bool runs;  // on this processor
};
struct HoldsVersion {
    const char* name;
    scan::Holds holds;
    bool runs;
};

const FindVersion kFinds[] = {
    {"chosen", findAny, true},
#if defined(KORVEX_X86_VECTORS)
    {"sse2", scan::findAnySse2, cpu::runs(cpu::Vectors::Sse2)},
    {"avx2", scan::findAnyAvx2, cpu::runs(cpu::Vectors::Avx2)},
#endif
};
const HoldsVersion kHolds[] = {
    {"chosen", holdsByte, true},
#if defined(KORVEX_X86_VECTORS)
    {"sse2", scan::holdsSse2, cpu::runs(cpu::Vectors::Sse2)},
#endif
};

// What the table looks for: NUL, the end marker and the line feed, which
// the vector versions screen for; and three bytes they do not screen for.
// Each set with each of its bytes placed.
constexpr scan::Sought kTable = {0, 0x1A, '\n'};
constexpr scan::Sought kOthers = {'#', '*', '~'};
struct Target {
    scan::Sought set;
    unsigned char placed;
};
constexpr Target kTargets[] = {{kTable, kTable.a}, {kTable, kTable.b}, {kTable, kTable.c},
                               {kOthers, kOthers.a}, {kOthers, kOthers.b}, {kOthers, kOthers.c}};
// Bytes that are not sought, beside and among those that are.
constexpr unsigned char kNear[] = {0x01, 0x09, 0x0B, 0x0D, 0x19, 0x1B, 0x1F, 0x20, 0x7F, 0x80, 0x9A, 0xFF};
constexpr std::size_t kRoom = 16 + 200 + kScanSlack + 64;

TEST(ByteScan, EveryVersionFindsWhatThePortableOneFinds) {
    for (const FindVersion& v : kFinds) {
        if (!v.runs) std::cout << "this processor does not run the " << v.name << " scan: not compared\n";
    }
    for (std::size_t offset = 0; offset < 16; ++offset) {
        // Past 128 bytes for the widest version's long steps.
        for (std::size_t length = 0; length <= 200; length += length < 100 ? 1 : 7) {
            // -1: nothing sought in the data; else its position.
            for (int at = -1; at < static_cast<int>(length); ++at) {
                for (const Target& target : kTargets) {
                    const scan::Sought set = target.set;
                    const unsigned char sought = target.placed;
                    // Data of letters, or of bytes near those sought but not
                    // them (control characters pass the vector versions'
                    // screen; bytes from 0x80 must not, unsigned).
                    for (const bool near : {false, true}) {
                        std::vector<unsigned char> buffer(kRoom, sought);
                        unsigned char* data = buffer.data() + offset;
                        for (std::size_t i = 0; i < length; ++i) {
                            data[i] = near ? kNear[(i * 7 + at + 1) % sizeof kNear]
                                           : static_cast<unsigned char>('a' + i % 26);
                        }
                        if (at >= 0) data[at] = sought;
                        // A second one after the first must not be taken.
                        if (at >= 0 && at + 1 < static_cast<int>(length)) data[length - 1] = set.a;
                        // Right behind the data a byte not sought, then sought
                        // ones: a version that lets a byte past the end count
                        // answers a place past it.
                        data[length] = 'z';
                        const unsigned char* expected = scan::findAnyPortable(data, data + length, set);
                        ASSERT_EQ(at < 0 ? data + length : data + at, expected);
                        for (const FindVersion& v : kFinds) {
                            if (!v.runs) continue;
                            ASSERT_EQ(expected, v.find(data, data + length, set))
                                << v.name << ", offset " << offset << ", length " << length << ", at " << at
                                << (near ? ", near bytes" : "") << ", sought " << int{set.a};
                        }
                    }
                }
                std::vector<char> text(kRoom, '\n');
                char* line = text.data() + offset;
                for (std::size_t i = 0; i < length; ++i) line[i] = static_cast<char>('a' + i % 26);
                if (at < 0 && length % 2 == 1) line[length] = 'z';
                if (at >= 0) line[at] = '\n';
                const bool expected = scan::holdsPortable(line, length, '\n');
                ASSERT_EQ(at >= 0, expected);
                for (const HoldsVersion& v : kHolds) {
                    if (!v.runs) continue;
                    ASSERT_EQ(expected, v.holds(line, length, '\n'))
                        << v.name << ", offset " << offset << ", length " << length << ", at " << at;
                }
            }
        }
    }
}

// The program takes the processor's features from the C library, which
// asked the processor before main; the compiler's run-time library asks it
// again here, by CPUID, and must find the same widest level.
TEST(ByteScan, TheWidestLevelIsWhatTheProcessorItselfAnswers) {
    cpu::Vectors expected = cpu::Vectors::None;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2")) expected = cpu::Vectors::Sse2;
    if (expected == cpu::Vectors::Sse2 && __builtin_cpu_supports("ssse3")) expected = cpu::Vectors::Ssse3;
    if (expected == cpu::Vectors::Ssse3 && __builtin_cpu_supports("avx2")) expected = cpu::Vectors::Avx2;
#endif
    EXPECT_EQ(static_cast<int>(expected), static_cast<int>(cpu::widest()));
}

}  // namespace
}  // namespace korvex
