// The write side of an output: the write loop, the blocks handed over, and
// the writer thread with its ring.

#include "platform/writable_file.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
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

}  // namespace

// The writer thread and the blocks it shares with the caller. The caller
// hands a full block over and takes an empty one back; the thread writes the
// blocks in the order they came. Every block is owned by exactly one side at
// a time, and moves between them under the lock. At most kRingBlocks blocks
// exist at once, the caller's among them.
class WritableFile::Writer {
public:
    explicit Writer(WritableFile& file) : out(file) {}

    bool start() {
        pthread_attr_t attributes;
        if (::pthread_attr_init(&attributes) != 0) return false;
        ::pthread_attr_setstacksize(&attributes, 64 * 1024);
        const int created = ::pthread_create(&thread, &attributes, &Writer::main, this);
        ::pthread_attr_destroy(&attributes);
        return created == 0;
    }

    // Hands over the first length bytes of block.
    void send(PageBuffer&& block, std::size_t length) {
        std::lock_guard<std::mutex> hold(lock);
        Job& job = jobs[(head + queued) % kRingBlocks];
        job.block = std::move(block);
        job.length = length;
        ++queued;
        work.notify_one();
    }

    // An empty block of size bytes at least: a spare one, or a new one while
    // fewer than kRingBlocks exist, else waits for one to be written. None
    // where a new one cannot be had.
    PageBuffer take(std::size_t size) {
        std::unique_lock<std::mutex> hold(lock);
        written.wait(hold, [this] { return spareCount > 0 || blocks < kRingBlocks; });
        PageBuffer block;
        if (spareCount > 0) {
            block = std::move(spare[--spareCount]);
            if (block.size() >= size) return block;
            hold.unlock();
            // Freed before the larger one is made, so that no more blocks
            // than the ring's exist at once.
            block = PageBuffer();
        } else {
            ++blocks;
            hold.unlock();
        }
        block = PageBuffer::ifAvailable(size);
        if (block.size() == 0) {
            hold.lock();
            --blocks;
        }
        return block;
    }

    // Waits until every block handed over is written.
    void waitIdle() {
        std::unique_lock<std::mutex> hold(lock);
        written.wait(hold, [this] { return queued == 0; });
    }

    // Lets the thread write what it has, then ends it.
    void stop() {
        {
            std::lock_guard<std::mutex> hold(lock);
            stopping = true;
            work.notify_one();
        }
        ::pthread_join(thread, nullptr);
    }

private:
    struct Job {
        PageBuffer block;
        std::size_t length = 0;
    };

    static void* main(void* self) {
        static_cast<Writer*>(self)->run();
        return nullptr;
    }

    void run() {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            work.wait(hold, [this] { return queued > 0 || stopping; });
            if (queued == 0) return;
            Job& job = jobs[head];
            hold.unlock();
            // After a failed write the rest is dropped; the caller sees the
            // failure at its next test.
            if (!out.failed()) out.writeNow(job.block.data(), job.length);
            hold.lock();
            spare[spareCount++] = std::move(job.block);
            head = (head + 1) % kRingBlocks;
            --queued;
            written.notify_all();
        }
    }

    WritableFile& out;
    pthread_t thread{};
    std::mutex lock;
    std::condition_variable work;     // a block to write, or the end
    std::condition_variable written;  // a block written
    Job jobs[kRingBlocks];
    std::size_t head = 0;
    std::size_t queued = 0;
    PageBuffer spare[kRingBlocks];
    std::size_t spareCount = 0;
    std::size_t blocks = 1;  // in all: the caller's first is made before the writer
    bool stopping = false;
};

WritableFile::WritableFile(int fd, bool ownsFd, Threads threads)
    : descriptor(fd),
      ownsDescriptor(ownsFd),
      threadsAllowed(devices::kWriterThread && threads == Threads::WhereTheyHelp),
      failure(fd < 0),
      space(fd) {}

WritableFile::~WritableFile() { close(); }

void WritableFile::firstFullBlock(std::size_t blockSize) {
    struct stat info {};
    if (::fstat(descriptor, &info) != 0) return;
    if (S_ISFIFO(info.st_mode) && devices::kPipeBuffer) {
        // Widened to two blocks; it lives and ends with the pipe. Where the
        // system refuses, the pipe stays as it is.
        ::fcntl(descriptor, F_SETPIPE_SZ, static_cast<int>(2 * blockSize));
    }
    threadsHelp = threadsAllowed && S_ISREG(info.st_mode) && expected >= kThreadBytes && severalProcessors();
}

void WritableFile::write(const char* data, std::size_t length) {
    if (writer != nullptr) writer->waitIdle();
    writeNow(data, length);
}

void WritableFile::handOver(PageBuffer& block, std::size_t whole, std::size_t tail, std::size_t needed) {
    if (needed > 0 && ++handedOver == 1) firstFullBlock(block.size());
    // A writer starts at the second block handed over with more to come, and
    // is tried once: where it cannot start, this thread writes.
    if (needed > 0 && handedOver >= 2 && threadsHelp) {
        threadsHelp = false;
        auto started = std::make_unique<Writer>(*this);
        if (started->start()) writer = std::move(started);
    }
    if (writer != nullptr) {
        // Taken before anything moves: where none is to be had, this block
        // still holds every pending byte.
        PageBuffer next = needed > 0 ? writer->take(needed) : PageBuffer();
        if (next.size() > 0 || needed == 0) {
            if (tail > 0) std::memcpy(next.data(), block.data() + whole, tail);
            writer->send(std::move(block), whole);
            block = std::move(next);
            return;
        }
        // The ring has no block for it: this thread writes, after the blocks
        // in flight, and goes on with the one block it has.
        writer->waitIdle();
    }
    writeNow(block.data(), whole);
    std::memmove(block.data(), block.data() + whole, tail);
    if (block.size() < needed) block.resize(PageBuffer::wholePages(needed));
}

PageBuffer WritableFile::emptyBlock(std::size_t size) {
    if (writer != nullptr) {
        PageBuffer spare = writer->take(size);
        if (spare.size() > 0) return spare;
    }
    return PageBuffer(PageBuffer::wholePages(size));
}

void WritableFile::flush() {
    if (writer != nullptr) writer->waitIdle();
}

bool WritableFile::close() {
    flush();
    if (writer != nullptr) {
        writer->stop();
        writer.reset();
    }
    space.release();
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

void WritableFile::writeNow(const char* data, std::size_t length) {
    wroteAny = true;
    while (length > 0) {
        const ssize_t written = ::write(descriptor, data, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            failure = true;
            return;
        }
        space.grow(static_cast<std::size_t>(written));
        data += written;
        length -= static_cast<std::size_t>(written);
    }
}

}  // namespace korvex
