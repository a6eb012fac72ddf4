#pragma once

// Short copies in a few fixed-size moves, and the slack they need behind their
// bytes.

#include <cstddef>
#include <cstring>

namespace korvex {

// Short copies in a few fixed-size moves. A copy of at most kCopySlack bytes
// moves kCopySlack: both the source and the destination must have kCopySlack
// readable and writable bytes, and the bytes past length are left undefined.
// The input's blocks and record buffer, and the output's reserved room, keep
// this many bytes behind what they hand out.
constexpr std::size_t kCopySlack = 16;

inline void copyShort(char* destination, const void* source, std::size_t length) {
    const char* from = static_cast<const char*>(source);
    if (length == 0) return;
    if (length <= kCopySlack) {
        std::memcpy(destination, from, kCopySlack);
    } else if (length <= 2 * kCopySlack) {
        std::memcpy(destination, from, kCopySlack);
        std::memcpy(destination + length - kCopySlack, from + length - kCopySlack, kCopySlack);
    } else {
        std::memcpy(destination, from, length);
    }
}

// Copies exactly length bytes, at most 16, in two fixed-size moves that may
// overlap; writes nothing past them.
inline void copyExact(char* destination, const char* source, std::size_t length) {
    if (length >= 8) {
        std::memcpy(destination, source, 8);
        std::memcpy(destination + length - 8, source + length - 8, 8);
    } else if (length >= 4) {
        std::memcpy(destination, source, 4);
        std::memcpy(destination + length - 4, source + length - 4, 4);
    } else if (length >= 2) {
        std::memcpy(destination, source, 2);
        std::memcpy(destination + length - 2, source + length - 2, 2);
    } else if (length == 1) {
        destination[0] = source[0];
    }
}

}  // namespace korvex
