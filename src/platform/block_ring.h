#pragma once

// The writer thread of an output and the ring of blocks it shares with the
// thread that fills them.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <pthread.h>

#include "platform/page_buffer.h"

namespace korvex {

// A thread that writes blocks to a descriptor in the order they are sent,
// and the blocks it hands back. At most kBlocks blocks exist at once, the
// one the caller fills among them, so that a slow disk makes the caller wait
// and memory stays bounded. Every block is owned by one side at a time and
// moves between them under the lock.
//
// The thread's first failed write is kept; the blocks sent after it are
// dropped. The ring makes nothing until start(): an idle ring holds no
// thread and no block.
class BlockRing {
public:
    static constexpr std::size_t kBlocks = 3;

    BlockRing() = default;
    ~BlockRing() { stop(); }

    BlockRing(const BlockRing&) = delete;
    BlockRing& operator=(const BlockRing&) = delete;

    // Starts the thread, writing to descriptor; the caller's block counts as
    // one of the ring's from now on. False where no thread can be had.
    bool start(int descriptor);
    bool running() const { return started; }

    // An empty block of size bytes at least: a spare one, or a new one while
    // fewer than kBlocks exist, else the next one written; a spare smaller
    // than size gives way to a new one. Empty where none can be had (the
    // memory is not there): the caller then writes on its own thread, after
    // stop(). Never calls the out-of-memory handler.
    PageBuffer take(std::size_t size);
    // Sends the first length bytes of block to be written after those sent
    // before.
    void send(PageBuffer&& block, std::size_t length);
    // Waits until every block sent is written. False once a write failed.
    // Allocates nothing.
    bool wait();
    // Writes what was sent, ends the thread and frees the spare blocks and
    // its stack. Allocates nothing; stopped, does nothing.
    void stop();

    bool failed() const { return failure.load(std::memory_order_relaxed); }

private:
    struct Job {
        PageBuffer block;
        std::size_t length = 0;
    };

    static void* main(void* self);
    void run();

    // The thread's stack, below it a guard page of the system's size. The
    // thread only writes, but a signal's frame and an emulator's (qemu's
    // user mode) need room beyond that: 64 KiB left a signal to the thread
    // unhandled there. Pages never touched cost no memory.
    static constexpr std::size_t kStackBytes = 256 * 1024;

    int descriptor = -1;
    bool started = false;
    pthread_t thread{};
    void* stack = nullptr;
    std::size_t stackBytes = 0;  // mapped at stack, the guard page among them
    std::mutex lock;
    std::condition_variable work;     // a block to write, or the end
    std::condition_variable written;  // a block written
    Job jobs[kBlocks];
    std::size_t head = 0;
    std::size_t queued = 0;
    PageBuffer spare[kBlocks];
    std::size_t spareCount = 0;
    std::size_t blocks = 0;  // in all, the caller's among them
    bool stopping = false;
    std::atomic<bool> failure{false};
};

// Writes every byte, going on after an interrupted or a partial write. False
// where the system refuses one.
bool writeAll(int descriptor, const char* data, std::size_t length);

}  // namespace korvex
