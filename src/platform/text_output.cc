// The text output streams: CR LF line ends, blocks in whole pages, the
// writer thread and its ring of blocks, and the process's two streams.

#include "platform/text_output.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/devices.h"

namespace korvex {

namespace {

std::size_t wholePages(std::size_t bytes) { return (bytes + PageBuffer::kPage - 1) / PageBuffer::kPage * PageBuffer::kPage; }

// A new block for size bytes at least, in whole pages.
PageBuffer newBlock(std::size_t size) { return PageBuffer(wholePages(std::max(TextOutput::kBlockSize, size))); }

// Whether the process may run on more than one processor.
bool severalProcessors() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    return ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 1;
}

}  // namespace

// The writer thread and the blocks it shares with the stream. The stream
// hands a full block over and takes an empty one back; the thread writes the
// blocks in the order they came. Every block is owned by exactly one side at
// a time, and moves between them under the lock. At most kRingBlocks blocks
// exist at once, the stream's among them.
class TextOutput::Writer {
public:
    explicit Writer(TextOutput& stream) : out(stream) {}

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
    // fewer than kRingBlocks exist; else waits for one to be written.
    PageBuffer take(std::size_t size) {
        std::unique_lock<std::mutex> hold(lock);
        written.wait(hold, [this] { return spareCount > 0 || blocks < kRingBlocks; });
        if (spareCount > 0) {
            PageBuffer block = std::move(spare[--spareCount]);
            hold.unlock();
            if (block.size() < size) {
                // Freed before the larger one is made, so that no more
                // blocks than the ring's exist at once.
                block = PageBuffer();
                block = PageBuffer(wholePages(size));
            }
            return block;
        }
        ++blocks;
        hold.unlock();
        // Outside the lock: where the allocation fails, the handler flushes
        // the stream through this writer.
        return newBlock(size);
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
            // After a failed write the rest is dropped; the stream sees the
            // failure at its next test.
            if (!out.isFailed()) out.writeToSystem(job.block.data(), job.length);
            hold.lock();
            spare[spareCount++] = std::move(job.block);
            head = (head + 1) % kRingBlocks;
            --queued;
            written.notify_all();
        }
    }

    TextOutput& out;
    pthread_t thread{};
    std::mutex lock;
    std::condition_variable work;     // a block to write, or the end
    std::condition_variable written;  // a block written
    Job jobs[kRingBlocks];
    std::size_t head = 0;
    std::size_t queued = 0;
    PageBuffer spare[kRingBlocks];
    std::size_t spareCount = 0;
    std::size_t blocks = 1;  // in all: the stream's first is made before the writer
    bool stopping = false;
};

TextOutput::TextOutput(int fd, bool ownsFd, bool isBuffered, Threads threads)
    : descriptor(fd),
      ownsDescriptor(ownsFd),
      buffered(isBuffered),
      failed(fd < 0) {
    struct stat info {};
    if (!isBuffered || fd < 0 || ::fstat(fd, &info) != 0) return;
    if (S_ISFIFO(info.st_mode) && devices::kPipeBuffer) {
        // A pipe's buffer is widened to a block and more, so that each write
        // fills it without waiting for the reader piece by piece; it lives
        // and ends with the pipe. Where the system refuses, the pipe stays
        // as it is.
        ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(2 * kBlockSize));
    }
    threadsHelp = devices::kWriterThread && threads == Threads::WhereTheyHelp && S_ISREG(info.st_mode) &&
                  severalProcessors();
}

TextOutput::~TextOutput() { close(); }

std::unique_ptr<TextOutput> TextOutput::createFile(const char* path, Threads threads) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return std::make_unique<TextOutput>(fd, true, true, threads);
}

void TextOutput::write(const char* data, std::size_t length) {
    if (isFailed()) return;
    if (!buffered && tiedStream != nullptr) tiedStream->flush();
    // Each piece up to a newline, then the line end in its place; an
    // unbuffered stream hands each to the system at once, through no buffer.
    while (length > 0 && !isFailed()) {
        const void* found = std::memchr(data, '\n', length);
        const std::size_t chunk = found == nullptr ? length : static_cast<std::size_t>(static_cast<const char*>(found) - data);
        buffered ? append(data, chunk) : writeToSystem(data, chunk);
        if (found == nullptr) break;
        buffered ? append(kLineEnd, sizeof kLineEnd) : writeToSystem(kLineEnd, sizeof kLineEnd);
        data += chunk + 1;
        length -= chunk + 1;
    }
}

void TextOutput::writeText(const char* text) { write(text, std::strlen(text)); }

void TextOutput::append(const char* data, std::size_t length) {
    while (!isFailed() && length > 0) {
        if (fill == current.size()) makeRoom(0);
        const std::size_t n = std::min(length, current.size() - fill);
        std::memcpy(current.data() + fill, data, n);
        fill += n;
        data += n;
        length -= n;
    }
}

PageBuffer TextOutput::freshBlock(std::size_t size) {
    return writer != nullptr ? writer->take(size) : newBlock(size);
}

void TextOutput::makeRoom(std::size_t length) {
    const std::size_t needed = length + kLineRoomExtra;
    if (isFailed()) fill = 0;
    // The block is made at the first write, so that making a stream
    // allocates nothing; a flush on the writer's side leaves none.
    if (current.size() == 0) {
        current = freshBlock(needed);
        return;
    }
    const std::size_t whole = fill / PageBuffer::kPage * PageBuffer::kPage;
    if (whole > 0) {
        passOn(whole, needed);
    } else if (current.size() < fill + needed) {
        // A line longer than a block (a table of many wide fields) gets a
        // block of its own size.
        current.resize(wholePages(fill + needed));
    }
}

void TextOutput::passOn(std::size_t whole, std::size_t needed) {
    const std::size_t tail = fill - whole;
    // A writer starts at the second block handed over with more to come, and
    // is tried once: where it cannot start, the stream writes on this thread.
    if (needed > 0 && ++handedOver >= 2 && threadsHelp) {
        threadsHelp = false;
        startWriter();
    }
    if (writer == nullptr) {
        writeToSystem(current.data(), whole);
        std::memmove(current.data(), current.data() + whole, tail);
        fill = isFailed() ? 0 : tail;
        if (current.size() < fill + needed) current.resize(wholePages(fill + needed));
        return;
    }
    PageBuffer next;
    // Taken before anything moves: if the allocation fails, this block still
    // holds every pending byte.
    if (tail + needed > 0) next = writer->take(tail + needed);
    if (tail > 0) std::memcpy(next.data(), current.data() + whole, tail);
    writer->send(std::move(current), whole);
    current = std::move(next);
    fill = isFailed() ? 0 : tail;
}

char* TextOutput::addLineWithNewlines(char* line, std::size_t length, std::size_t more) {
    fill = static_cast<std::size_t>(line - current.data());
    if (isFailed()) {
        fill = 0;
    } else {
        // The line is taken out of the block and written the ordinary way,
        // which stores each newline as CR LF.
        lineCopy.assign(line, line + length);
        write(lineCopy.data(), lineCopy.size());
        write("\n", 1);
    }
    // The room for the lines still to come, wherever the block now is.
    return reserve(more);
}

bool TextOutput::flush() {
    if (isFailed()) fill = 0;
    if (fill > 0) passOn(fill, 0);
    if (writer != nullptr) writer->waitIdle();
    return !isFailed();
}

bool TextOutput::close() {
    const bool ok = flush();
    stopWriter();
    if (ownsDescriptor && descriptor >= 0) {
        // Some file systems (NFS, FUSE) report a failed write only here. A
        // descriptor found closed already, that the stream never wrote to,
        // is no failure: standard output closed by whoever started a run
        // that wrote nothing there.
        if (::close(descriptor) != 0 && !(errno == EBADF && !wroteAny)) failed = true;
        descriptor = -1;
        ownsDescriptor = false;
    }
    return ok && !isFailed();
}

void TextOutput::startWriter() {
    auto started = std::make_unique<Writer>(*this);
    if (started->start()) writer = std::move(started);
}

void TextOutput::stopWriter() {
    if (writer == nullptr) return;
    writer->stop();
    writer.reset();
}

void TextOutput::writeToSystem(const char* data, std::size_t length) {
    wroteAny = true;
    while (length > 0) {
        const ssize_t written = ::write(descriptor, data, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            failed = true;
            return;
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
}

// The two streams are made in storage of their own, never freed: making them
// allocates nothing, so that the out-of-memory handler can use them at any
// time, and nothing runs for them when the process ends.
TextOutput& standardOutput() {
    alignas(TextOutput) static unsigned char storage[sizeof(TextOutput)];
    // Closed when the run ends, and the close checked, as for any output.
    static TextOutput* const stream = new (storage) TextOutput(STDOUT_FILENO, true, true);
    return *stream;
}

TextOutput& standardError() {
    alignas(TextOutput) static unsigned char storage[sizeof(TextOutput)];
    static TextOutput* const stream = [] {
        auto* made = new (storage) TextOutput(STDERR_FILENO, false, false);
        made->tie(&standardOutput());
        return made;
    }();
    return *stream;
}

}  // namespace korvex
