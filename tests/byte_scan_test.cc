// Every version of the byte scans against the portable one, for data of
// every length up to 100 at every offset within 16 bytes, with the byte
// sought at each position or nowhere, and the bytes behind the data made of
// the bytes sought: a version that lets them count finds them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/byte_scan.h"

namespace korvex {
namespace {

struct FindVersion {
    const char* name;
    const unsigned char* (*find)(const unsigned char*, const unsigned char*, unsigned char);
};
struct HoldsVersion {
    const char* name;
    bool (*holds)(const char*, std::size_t, char);
};

const FindVersion kFinds[] = {
    {"chosen", findNulOr},
#if defined(KORVEX_HAVE_SSE2_SCAN)
    {"sse2", scan::findNulOrSse2},
#endif
};
const HoldsVersion kHolds[] = {
    {"chosen", holdsByte},
#if defined(KORVEX_HAVE_SSE2_SCAN)
    {"sse2", scan::holdsSse2},
#endif
};

constexpr unsigned char kOther = 0x1A;
constexpr std::size_t kRoom = 16 + 100 + kScanSlack + 64;

TEST(ByteScan, EveryVersionFindsWhatThePortableOneFinds) {
    for (std::size_t offset = 0; offset < 16; ++offset) {
        for (std::size_t length = 0; length <= 100; ++length) {
            // -1: nothing sought in the data; else its position.
            for (int at = -1; at < static_cast<int>(length); ++at) {
                for (unsigned char sought : {static_cast<unsigned char>(0), kOther}) {
                    std::vector<unsigned char> buffer(kRoom, sought);
                    unsigned char* data = buffer.data() + offset;
                    for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<unsigned char>('a' + i % 26);
                    if (at >= 0) data[at] = sought;
                    // A second one after the first must not be taken.
                    if (at >= 0 && at + 1 < static_cast<int>(length)) data[length - 1] = sought == 0 ? kOther : 0;
                    const unsigned char* expected = scan::findNulOrPortable(data, data + length, kOther);
                    ASSERT_EQ(at < 0 ? data + length : data + at, expected);
                    for (const FindVersion& v : kFinds) {
                        ASSERT_EQ(expected, v.find(data, data + length, kOther))
                            << v.name << ", offset " << offset << ", length " << length << ", at " << at;
                    }
                }
                std::vector<char> text(kRoom, '\n');
                char* line = text.data() + offset;
                for (std::size_t i = 0; i < length; ++i) line[i] = static_cast<char>('a' + i % 26);
                if (at >= 0) line[at] = '\n';
                const bool expected = scan::holdsPortable(line, length, '\n');
                ASSERT_EQ(at >= 0, expected);
                for (const HoldsVersion& v : kHolds) {
                    ASSERT_EQ(expected, v.holds(line, length, '\n'))
                        << v.name << ", offset " << offset << ", length " << length << ", at " << at;
                }
            }
        }
    }
}

}  // namespace
}  // namespace korvex
