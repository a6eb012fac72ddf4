// The writer thread and its ring of blocks, and the write loop.

#include "platform/block_ring.h"

#include <cerrno>
#include <sys/mman.h>
#include <unistd.h>

namespace korvex {

bool writeAll(int descriptor, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(descriptor, data, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

bool BlockRing::start(int fd) {
    if (started) return true;
    descriptor = fd;
    blocks = 1;
    stopping = false;
    // The thread's stack is the ring's own, with a guard page below it, and
    // unmapped at stop(): the library would keep a stack of its making for
    // threads to come, and the memory is the listing's again once the ring
    // has ended.
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0) return false;
    const std::size_t guard = static_cast<std::size_t>(page);
    stackBytes = kStackBytes + guard;
    void* mapped = ::mmap(nullptr, stackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapped == MAP_FAILED) return false;
    pthread_attr_t attributes;
    if (::mprotect(mapped, guard, PROT_NONE) == 0 && ::pthread_attr_init(&attributes) == 0) {
        char* usable = static_cast<char*>(mapped) + guard;
        started = ::pthread_attr_setstack(&attributes, usable, kStackBytes) == 0 &&
                  ::pthread_create(&thread, &attributes, &BlockRing::main, this) == 0;
        ::pthread_attr_destroy(&attributes);
    }
    if (started) {
        stack = mapped;
    } else {
        ::munmap(mapped, stackBytes);
    }
    return started;
}

PageBuffer BlockRing::take(std::size_t size) {
    std::unique_lock<std::mutex> hold(lock);
    written.wait(hold, [this] { return spareCount > 0 || blocks < kBlocks; });
    if (spareCount > 0) {
        PageBuffer block = std::move(spare[--spareCount]);
        if (block.size() >= size) return block;
        // Freed before the larger one is made, so that no more blocks than
        // the ring's exist at once.
        --blocks;
    }
    ++blocks;
    hold.unlock();
    PageBuffer block = PageBuffer::ifAvailable(size);
    if (block.size() == 0) {
        hold.lock();
        --blocks;
    }
    return block;
}

void BlockRing::send(PageBuffer&& block, std::size_t length) {
    std::lock_guard<std::mutex> hold(lock);
    Job& job = jobs[(head + queued) % kBlocks];
    job.block = std::move(block);
    job.length = length;
    ++queued;
    work.notify_one();
}

bool BlockRing::wait() {
    if (started) {
        std::unique_lock<std::mutex> hold(lock);
        written.wait(hold, [this] { return queued == 0; });
    }
    return !failed();
}

void BlockRing::stop() {
    if (!started) return;
    {
        std::lock_guard<std::mutex> hold(lock);
        stopping = true;
        work.notify_one();
    }
    ::pthread_join(thread, nullptr);
    ::munmap(stack, stackBytes);
    stack = nullptr;
    started = false;
    while (spareCount > 0) spare[--spareCount] = PageBuffer();
    blocks = 0;
}

void* BlockRing::main(void* self) {
    static_cast<BlockRing*>(self)->run();
    return nullptr;
}

void BlockRing::run() {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        work.wait(hold, [this] { return queued > 0 || stopping; });
        if (queued == 0) return;
        Job& job = jobs[head];
        hold.unlock();
        // After a failed write the rest is dropped; the caller sees the
        // failure at its next call.
        if (!failed() && !writeAll(descriptor, job.block.data(), job.length)) failure = true;
        hold.lock();
        spare[spareCount++] = std::move(job.block);
        head = (head + 1) % kBlocks;
        --queued;
        written.notify_all();
    }
}

}  // namespace korvex
