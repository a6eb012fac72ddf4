// The binary input file: page-aligned block reads, views into the block,
// repositioning.

#include "platform/binary_input.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvex {

BinaryInput::BinaryInput(const char* path) {
    // Opened without blocking so that a FIFO without a writer cannot hang the
    // open; a read that would wait makes the reads blocking (a regular file
    // never waits).
    fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) failed = true;
    // A regular file can be repositioned, and one smaller than a block is
    // read into a block of its own size: whole pages, with room for a byte
    // more, so that one read takes the whole file and comes back short (a
    // file that grows after the open is read on in reads of that size).
    struct stat info;
    if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        seekable = 1;
        if (info.st_size >= 0 && static_cast<std::uint64_t>(info.st_size) < kBlockSize) {
            readSize = PageBuffer::wholePages(static_cast<std::size_t>(info.st_size) + 1);
        }
    }
    block = PageBuffer(readSize + kSlack);
}

BinaryInput::~BinaryInput() {
    if (fd >= 0) ::close(fd);
}

void BinaryInput::meetEnd() {
    endReached = true;
    failed = true;
}

bool BinaryInput::refill() {
    blockStart = 0;
    blockEnd = 0;
    ++fills;
    for (;;) {
        ssize_t got = ::read(fd, block.data(), readSize);
        if (got > 0) {
            const auto bytes = static_cast<std::size_t>(got);
            blockOffset = readOffset;
            readOffset += bytes;
            if (bytes <= skip) {
                skip -= bytes;
                continue;
            }
            blockStart = skip;
            blockEnd = bytes;
            skip = 0;
            return true;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN && !blocking) {
            blocking = true;
            const int flags = ::fcntl(fd, F_GETFL);
            if (flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) continue;
        }
        // End of the file, or a read the system refuses (a directory, an I/O
        // error): both count as the end of the data.
        skip = 0;
        return false;
    }
}

std::size_t BinaryInput::read(void* destination, std::size_t length) {
    if (!good()) return 0;
    auto* out = static_cast<unsigned char*>(destination);
    std::size_t done = 0;
    while (done < length) {
        if (blockStart == blockEnd && !refill()) {
            meetEnd();
            break;
        }
        std::size_t chunk = blockEnd - blockStart;
        if (chunk > length - done) chunk = length - done;
        std::memcpy(out + done, block.data() + blockStart, chunk);
        blockStart += chunk;
        done += chunk;
    }
    return done;
}

const unsigned char* BinaryInput::view(std::size_t length, unsigned char* fallback) {
    if (const unsigned char* bytes = peek(length)) {
        advance(length);
        return bytes;
    }
    read(fallback, length);
    return fallback;
}

void BinaryInput::seek(std::uint64_t offset) {
    if (fd < 0) {
        failed = true;
        return;
    }
    ++fills;
    // A byte the block holds (the records after the header, which the
    // header's read brought in) is not read again; a stream that cannot be
    // repositioned (a pipe) refuses it all the same.
    if (blockEnd > 0 && offset >= blockOffset && offset - blockOffset <= blockEnd) {
        if (seekable < 0) seekable = ::lseek(fd, 0, SEEK_CUR) >= 0 ? 1 : 0;
        if (seekable == 1) {
            blockStart = static_cast<std::size_t>(offset - blockOffset);
            return;
        }
    }
    blockStart = 0;
    blockEnd = 0;
    const std::uint64_t page = offset / PageBuffer::kPage * PageBuffer::kPage;
    if (::lseek(fd, static_cast<off_t>(page), SEEK_SET) < 0) {
        failed = true;
        skip = 0;
        return;
    }
    readOffset = page;
    skip = static_cast<std::size_t>(offset - page);
}

}  // namespace korvex
