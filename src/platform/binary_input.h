#pragma once

// The binary input file: a read-only file read in large page-aligned blocks
// (a file smaller than one in a block of its own size), with views into them.

#include <cstddef>
#include <cstdint>

#include "platform/byte_scan.h"
#include "platform/page_buffer.h"
#include "platform/short_copy.h"

namespace korvex {

// A buffered, read-only, binary input file. Bytes arrive unchanged.
//
// The stream carries two conditions that nothing ever clears:
// - the end condition, set by a read that meets the end of the file before
//   it has all the bytes it asked for (a read the system refuses counts as
//   meeting the end of the file);
// - the failed condition, set together with the end condition by such a
//   read, and alone by an open that fails or a repositioning the system
//   refuses.
// A read while either condition is set reads nothing. A repositioning is
// carried out even at the end of the file and keeps both conditions; one to
// a byte the block holds reads nothing again.
class BinaryInput {
public:
    static constexpr std::size_t kBlockSize = 256 * 1024;
    // The readable bytes behind every answer: for short copies and scans.
    static constexpr std::size_t kSlack = kScanSlack > kCopySlack ? kScanSlack : kCopySlack;

    explicit BinaryInput(const char* path);
    ~BinaryInput();

    BinaryInput(const BinaryInput&) = delete;
    BinaryInput& operator=(const BinaryInput&) = delete;

    // Reads up to length bytes; returns how many arrived.
    std::size_t read(void* destination, std::size_t length);
    // Reads length bytes like read() and answers where they stand: in the
    // stream's own block when they lie there whole (valid until the next read
    // or repositioning), else copied into fallback, which holds length +
    // kSlack bytes. kSlack readable bytes follow the answer either way.
    // Check the conditions for a short read.
    const unsigned char* view(std::size_t length, unsigned char* fallback);
    void seek(std::uint64_t offset);

    // The next length bytes where they lie whole in the block, without
    // reading them; none when they do not, or the stream is not good.
    // advance() then reads them. kSlack readable bytes follow the block.
    const unsigned char* peek(std::size_t length) const {
        return good() && blockEnd - blockStart >= length ? blockBytes() + blockStart : nullptr;
    }
    void advance(std::size_t length) { blockStart += length; }
    // The end of the bytes held in the block.
    const unsigned char* blockLimit() const { return blockBytes() + blockEnd; }
    // Changes whenever the block's bytes are replaced or the stream is
    // repositioned.
    std::uint64_t generation() const { return fills; }

    bool good() const { return !endReached && !failed; }
    bool atEnd() const { return endReached; }
    bool isFailed() const { return failed; }

    // The system's descriptor, -1 when the open failed.
    int descriptor() const { return fd; }

private:
    // Fills the block buffer; false when no byte came.
    bool refill();
    void meetEnd();
    const unsigned char* blockBytes() const { return reinterpret_cast<const unsigned char*>(block.data()); }

    int fd;
    bool endReached = false;
    bool failed = false;
    // Reads go into a page-aligned block from page-aligned file offsets, so
    // the system copies whole pages; a repositioning into the middle of a
    // page reads from the page's start and passes over the bytes before.
    PageBuffer block;
    std::size_t readSize = kBlockSize;  // the bytes a read asks for: the block's, less its slack
    std::size_t blockStart = 0;  // next unread byte in block
    std::size_t blockEnd = 0;    // bytes held in block
    std::size_t skip = 0;        // bytes the next reads pass over
    std::uint64_t blockOffset = 0;  // the file offset of the block's first byte
    std::uint64_t readOffset = 0;   // the file offset the next read starts at
    std::uint64_t fills = 0;
    bool blocking = false;  // the reads wait: O_NONBLOCK taken off
    int seekable = -1;      // whether the stream can be repositioned; -1 not yet asked
};

}  // namespace korvex
