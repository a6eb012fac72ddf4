#pragma once

// The write side of an output: its descriptor, the writes and their failure,
// and the writer thread with its ring of blocks.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/file_space.h"
#include "platform/page_buffer.h"

#ifndef KORVEX_THREAD_KIB
#define KORVEX_THREAD_KIB 8192
#endif

namespace korvex {

// The write side of an output stream: owns the writes to a descriptor and
// whether one failed. When the system refuses a write, the file turns failed
// and stays so: what is handed over afterwards is dropped.
//
// Blocks are handed over whole. Where the process may run on more than one
// processor, the descriptor is a regular file and the output is expected to
// pass kThreadBytes, the blocks from the second on go to a writer
// thread of the file's own, through a ring of kRingBlocks blocks (the
// stream's own among them), so that building lines and writing them
// overlap. Where the thread cannot start, or the ring cannot get a block,
// the blocks are written on the caller's thread, in their order. A pipe's
// buffer is widened once a block has filled, so that each write fills it
// without waiting for the reader piece by piece; a thread beside a pipe, a
// terminal or a device only costs. Nothing about the descriptor is asked of
// the system before a block has filled.
class WritableFile {
public:
    static constexpr std::size_t kRingBlocks = 3;
    // The least output a writer thread repays: below it, starting the
    // thread, the pages of its ring and the wake-ups cost more than the
    // overlap of building and writing saves (bench/thread_bound.sh).
    static constexpr std::uint64_t kThreadBytes = std::uint64_t{KORVEX_THREAD_KIB} << 10;

    // Whether the file may write on a thread of its own where that helps.
    enum class Threads { WhereTheyHelp, Never };

    // Takes the descriptor (failed when it is negative); closes it on
    // close() when ownsDescriptor.
    WritableFile(int descriptor, bool ownsDescriptor, Threads threads);
    ~WritableFile();

    WritableFile(const WritableFile&) = delete;
    WritableFile& operator=(const WritableFile&) = delete;

    // The bytes the output is expected to take in all, at most: fewer than
    // kThreadBytes start no thread. Unknown, any number may come.
    void expect(std::uint64_t bytes) { expected = bytes; }

    // Writes the bytes now, after every block handed over.
    void write(const char* data, std::size_t length);

    // Hands the first whole bytes of block over, whole pages but for the
    // last hand-over. The tail bytes after them then stand at the front of
    // block, which holds needed bytes at least (whole pages). needed 0 tells
    // that no more is to come now (a flush: no tail), and leaves block empty
    // or as it was.
    void handOver(PageBuffer& block, std::size_t whole, std::size_t tail, std::size_t needed);

    // An empty block of size bytes at least: a spare one of the ring's, or a
    // new one.
    PageBuffer emptyBlock(std::size_t size);

    // Waits until every block handed over is written; allocates nothing.
    void flush();
    // Flushes, ends the writer thread and closes an owned descriptor; again,
    // does nothing more. False if any byte was lost. Allocates nothing.
    bool close();

    bool failed() const { return failure.load(std::memory_order_relaxed); }

private:
    class Writer;

    // Looks at the descriptor once a first block has filled.
    void firstFullBlock(std::size_t blockSize);
    void writeNow(const char* data, std::size_t length);

    int descriptor;
    bool ownsDescriptor;
    bool threadsAllowed;
    bool threadsHelp = false;  // a writer thread may be started, once
    bool wroteAny = false;
    std::size_t handedOver = 0;  // blocks handed over with more to come
    std::uint64_t expected = UINT64_MAX;
    std::atomic<bool> failure;
    FileSpace space;
    std::unique_ptr<Writer> writer;
};

}  // namespace korvex
