// The write side of an output: the block being filled, its hand-over in
// whole pages, the plan of how blocks are written, and the close.

#include "platform/writable_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/devices.h"

namespace korvex {

namespace {

// Whether the process may run on more than one processor.
bool severalProcessors() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    return ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 1;
}

WritableFile::Kind kindOf(int descriptor) {
    struct stat info {};
    if (::fstat(descriptor, &info) != 0) return WritableFile::Kind::Other;
    if (S_ISREG(info.st_mode)) return WritableFile::Kind::RegularFile;
    if (S_ISFIFO(info.st_mode)) return WritableFile::Kind::Pipe;
    return WritableFile::Kind::Other;
}

}  // namespace

WritableFile::Plan WritableFile::planFor(std::uint64_t expected, Kind kind, bool several, Threads allowed) {
    const bool large = expected >= kThreadBytes;
    Plan plan{};
    plan.blockSize = large ? kBlockSize : kSmallBlockSize;
    plan.writerThread = devices::kWriterThread && allowed == Threads::WhereTheyHelp && large &&
                        kind == Kind::RegularFile && several;
    plan.widenPipe = devices::kPipeBuffer && kind == Kind::Pipe;
    return plan;
}

WritableFile::WritableFile(int fd, bool ownsFd, Threads allowed)
    : descriptor(fd), ownsDescriptor(ownsFd), threads(allowed), failure(fd < 0) {}

WritableFile::~WritableFile() { close(); }

void WritableFile::fail() {
    failure = true;
    fill = 0;
}

void WritableFile::append(const char* data, std::size_t length) {
    while (length > 0 && !failed()) {
        char* at = room(1);
        const std::size_t n = std::min(length, block.size() - fill);
        std::memcpy(at, data, n);
        fill += n;
        data += n;
        length -= n;
    }
}

char* WritableFile::makeRoom(std::size_t length) {
    if (failed()) {
        fill = 0;
    } else if (fill >= PageBuffer::kPage) {
        handOver(length);
    }
    if (block.size() - fill < length) {
        // The first block (made at the first byte, so that making a file
        // allocates nothing), or one for a line longer than a block (a table
        // of many wide fields). Where the allocation fails, the out-of-memory
        // handler finds every pending byte in the block as it was.
        moveInto(PageBuffer(PageBuffer::wholePages(std::max(blockSize, fill + length))));
    } else if (block.size() < blockSize) {
        // One of the plan's size, where the memory is to be had; else the
        // blocks stay the size they are, which writes the bytes as well.
        PageBuffer larger = PageBuffer::ifAvailable(blockSize);
        if (larger.size() > 0) {
            moveInto(std::move(larger));
        } else {
            blockSize = block.size();
        }
    }
    return block.data() + fill;
}

void WritableFile::moveInto(PageBuffer&& larger) {
    if (fill > 0) std::memcpy(larger.data(), block.data(), fill);
    block = std::move(larger);
}

void WritableFile::handOver(std::size_t length) {
    if (!planned) plan();
    const std::size_t whole = fill / PageBuffer::kPage * PageBuffer::kPage;
    const std::size_t tail = fill - whole;
    wroteAny = true;
    if (ring.running()) {
        PageBuffer next = ring.take(PageBuffer::wholePages(std::max(blockSize, tail + length)));
        if (next.size() > 0) {
            std::memcpy(next.data(), block.data() + whole, tail);
            ring.send(std::move(block), whole);
            block = std::move(next);
            fill = tail;
            return;
        }
        // The ring has no block for it: the memory is short. The ring ends,
        // once the blocks in flight are written, and gives its blocks back, so
        // that what is allocated next finds the memory it would find without
        // the thread; this thread writes from now on, with the one block it
        // has.
        ring.stop();
        if (ring.failed()) return fail();
    }
    if (!writeAll(descriptor, block.data(), whole)) return fail();
    std::memmove(block.data(), block.data() + whole, tail);
    fill = tail;
}

void WritableFile::plan() {
    planned = true;
    const Plan chosen = planFor(expected, kindOf(descriptor), severalProcessors(), threads);
    blockSize = chosen.blockSize;
    // The pipe's buffer lives and ends with the pipe; where the system
    // refuses, it stays as it is.
    if (chosen.widenPipe) ::fcntl(descriptor, F_SETPIPE_SZ, static_cast<int>(2 * blockSize));
    // Where the thread cannot start, this thread writes.
    if (chosen.writerThread) ring.start(descriptor);
}

void WritableFile::writeThrough(const char* data, std::size_t length) {
    if (!flush()) return;
    wroteAny = true;
    if (!writeAll(descriptor, data, length)) fail();
}

bool WritableFile::flush() {
    if (!ring.wait()) fail();
    if (!failure && fill > 0) {
        wroteAny = true;
        if (!writeAll(descriptor, block.data(), fill)) failure = true;
    }
    fill = 0;
    return !failure;
}

bool WritableFile::close() {
    flush();
    ring.stop();
    if (ownsDescriptor && descriptor >= 0) {
        // Some file systems (NFS, FUSE) report a failed write only here. A
        // descriptor found closed already, that the file never wrote to, is
        // no failure: standard output closed by whoever started a run that
        // wrote nothing there.
        if (::close(descriptor) != 0 && !(errno == EBADF && !wroteAny)) failure = true;
        descriptor = -1;
        ownsDescriptor = false;
    }
    return !failed();
}

}  // namespace korvex
