#pragma once

// The write side of an output: its descriptor, the block being filled, the
// writes and their failure, and how the blocks are written.

#include <cstddef>
#include <cstdint>

#include "platform/block_ring.h"
#include "platform/page_buffer.h"

// The least expected output that starts a writer thread, and the large
// blocks with it: 8 MiB. Measured by bench/thread_bound.sh and bench/ab.sh
// on five processors and on two (bench/RESULTS.md): against the same
// large blocks without it the thread costs below 8 MB, is even at 8 MB, even
// or paying at 12 MB, and pays from 16 MB (0.75-0.81 at 1 GB); against the
// small blocks that the bound also ends it is even at 8 MB and pays from
// 10 MB, so that a bound of 16 MB made listings of 10 to 12 MB take 1.11-1.31
// times as long.
#ifndef KORVEX_THREAD_KIB
#define KORVEX_THREAD_KIB 8192
#endif

#ifndef KORVEX_OUTPUT_BLOCK_KIB
#define KORVEX_OUTPUT_BLOCK_KIB 512
#endif

namespace korvex {

// An output file: owns its descriptor, the block of bytes not yet handed to
// the system, how full it is, and whether a write failed. When the system
// refuses a write, the file turns failed and stays so: the pending bytes are
// dropped and what comes afterwards goes nowhere. Every call checks that
// itself; failed() tells the caller at any time, within at most the blocks
// in flight.
//
// The bytes are collected in a block, made at the first byte, and written in
// whole pages once it fills, but for the last ones. How the blocks are
// written is decided once, when the first block has filled (planFor), and
// nothing about the descriptor is asked of the system before then: the size
// of the blocks, and whether a writer thread of the file's own writes them
// through a ring of BlockRing::kBlocks blocks (the file's own among them)
// while the caller fills the next. Where the thread cannot start, the
// caller's thread writes; where the ring has no block for it, the ring ends,
// giving its blocks back, and the caller's thread writes from then on, after
// the blocks in flight. Whatever allocation fails, the block holds every pending byte and
// no other, so that the out-of-memory handler's flush writes a prefix.
class WritableFile {
public:
    static constexpr std::size_t kBlockSize = KORVEX_OUTPUT_BLOCK_KIB * 1024;
    // The first block, and the blocks of an output planned small: fewer page
    // faults, and it stays in the cache.
    static constexpr std::size_t kSmallBlockSize = kBlockSize < 128 * 1024 ? kBlockSize : 128 * 1024;
    // The least output a writer thread repays: below it, starting the
    // thread, the pages of its ring and the wake-ups cost more than the
    // overlap of building and writing saves.
    static constexpr std::uint64_t kThreadBytes = std::uint64_t{KORVEX_THREAD_KIB} << 10;

    // Whether the file may write on a thread of its own where that helps.
    enum class Threads { WhereTheyHelp, Never };

    // What the descriptor is, as far as the way of writing to it goes.
    enum class Kind { RegularFile, Pipe, Other };
    // How an output's blocks are written.
    struct Plan {
        std::size_t blockSize;
        bool writerThread;
        bool widenPipe;  // to two blocks, so that each write fills it without waiting for the reader
    };
    // The one decision: a writer thread only for a regular file, where the
    // process may run on more than one processor and the output is expected
    // to pass kThreadBytes; a thread beside a pipe, a terminal or a device
    // only costs. Below kThreadBytes the blocks are small ones.
    static Plan planFor(std::uint64_t expected, Kind kind, bool severalProcessors, Threads threads);

    // Takes the descriptor (failed when it is negative); closes it on
    // close() when ownsDescriptor.
    WritableFile(int descriptor, bool ownsDescriptor, Threads threads);
    ~WritableFile();

    WritableFile(const WritableFile&) = delete;
    WritableFile& operator=(const WritableFile&) = delete;

    // The bytes the output is expected to take in all, at most, where the
    // caller knows them ahead (a listing: its lines' count and length). An
    // output told nothing is taken for a small one.
    void expect(std::uint64_t bytes) { expected = bytes; }

    // Room for length bytes after the pending ones, valid until the next call
    // on the file. Once the file has failed, room that goes nowhere.
    char* room(std::size_t length) {
        if (block.size() - fill < length) return makeRoom(length);
        return block.data() + fill;
    }
    // The bytes written into the room up to end are pending from now on.
    void commit(const char* end) {
        if (!failed()) fill = static_cast<std::size_t>(end - block.data());
    }
    void append(const char* data, std::size_t length);
    // Writes the bytes at once, after every pending one, through no block:
    // for a stream that must allocate nothing.
    void writeThrough(const char* data, std::size_t length);

    // Hands every pending byte to the system and waits until it is written.
    // False once the file has failed. Allocates nothing.
    bool flush();
    // Flushes, ends the writer thread and closes an owned descriptor; again,
    // does nothing more. False if any byte was lost. Allocates nothing.
    bool close();

    bool failed() const { return failure || ring.failed(); }

private:
    char* makeRoom(std::size_t length);
    // Hands the pending whole pages over, and leaves room for length bytes
    // more after the rest.
    void handOver(std::size_t length);
    // Moves the pending bytes into a larger block, which takes the block's place.
    void moveInto(PageBuffer&& larger);
    // Decides the plan when the first block has filled.
    void plan();
    void fail();

    int descriptor;
    bool ownsDescriptor;
    Threads threads;
    bool failure;
    bool planned = false;
    bool wroteAny = false;
    std::uint64_t expected = 0;
    std::size_t blockSize = kSmallBlockSize;  // of the blocks made from now on
    PageBuffer block;  // the block being filled: bytes [0, fill) are pending
    std::size_t fill = 0;
    BlockRing ring;
};

}  // namespace korvex
