// The text output streams: CR LF line ends, blocks in whole pages, the
// writer thread and its ring of blocks, and the process's two streams.

#include "platform/text_output.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvex {

namespace {

constexpr char kLineEnd[] = {'\r', '\n'};
static_assert(TextOutput::kRingBlocks * TextOutput::kBlockSize <= FileSpace::kMostInFlight,
              "the blocks in flight stay within what the file space allows for");

std::size_t wholePages(std::size_t bytes) { return (bytes + PageBuffer::kPage - 1) / PageBuffer::kPage * PageBuffer::kPage; }

// Whether the process may run on more than one processor.
bool severalProcessors() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    return ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 1;
}

bool isPipe(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode);
}

// The streams with a writer thread, for finishAll(); at most the two that a
// run writes its listing to.
TextOutput* threaded[2] = {};

}  // namespace

// The writer thread and the blocks it shares with the stream. The stream
// hands a full block over and takes an empty one back; the thread writes the
// blocks in the order they came. Every block is owned by exactly one side at
// a time, and moves between them under the lock.
class TextOutput::Writer {
public:
    explicit Writer(TextOutput& stream) : out(stream) {
        for (PageBuffer& block : spare) block = PageBuffer(kBlockSize);
        spareCount = kRingBlocks - 1;  // the stream holds the other
    }

    // Starts the thread with the process's termination signals blocked, so
    // that they are handled on the listing's thread; the signals a write
    // itself raises (a broken pipe, the file-size limit) act here.
    bool start() {
        sigset_t blocked;
        sigset_t saved;
        sigfillset(&blocked);
        for (int signal : {SIGPIPE, SIGXFSZ, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS}) sigdelset(&blocked, signal);
        pthread_attr_t attributes;
        if (::pthread_attr_init(&attributes) != 0) return false;
        ::pthread_attr_setstacksize(&attributes, 64 * 1024);
        ::pthread_sigmask(SIG_BLOCK, &blocked, &saved);
        const int created = ::pthread_create(&thread, &attributes, &Writer::main, this);
        ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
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

    // An empty block; waits for one while all are in flight.
    PageBuffer take() {
        std::unique_lock<std::mutex> hold(lock);
        written.wait(hold, [this] { return spareCount > 0; });
        return std::move(spare[--spareCount]);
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
    bool stopping = false;
};

TextOutput::TextOutput(int fd, bool ownsFd, bool isBuffered)
    : descriptor(fd),
      ownsDescriptor(ownsFd),
      buffered(isBuffered),
      failed(fd < 0),
      space(isBuffered ? fd : -1) {
    if (!isBuffered || fd < 0) return;
    if (isPipe(fd)) {
        // A pipe's buffer is widened to a block and more, so that each write
        // fills it without waiting for the reader piece by piece; it lives
        // and ends with the pipe. Where the system refuses, the pipe stays
        // as it is.
        ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(2 * kBlockSize));
        return;
    }
    threadsHelp = ::isatty(fd) == 0 && severalProcessors();
}

TextOutput::~TextOutput() { close(); }

TextOutput* TextOutput::createFile(const char* path) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return new TextOutput(fd, true, true);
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

void TextOutput::makeRoom(std::size_t length) {
    const std::size_t needed = length + kLineRoomExtra;
    if (isFailed()) fill = 0;
    // The block is allocated at the first write, so that making a stream
    // allocates nothing.
    if (current.size() == 0) {
        current.resize(wholePages(std::max(kBlockSize, needed)));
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
    space.reserve(whole);
    space.wrote(whole);
    if (writer == nullptr && threadsHelp && !startWriter()) threadsHelp = false;
    if (writer == nullptr) {
        writeToSystem(current.data(), whole);
        std::memmove(current.data(), current.data() + whole, tail);
        fill = isFailed() ? 0 : tail;
        if (current.size() < fill + needed) current.resize(wholePages(fill + needed));
        return;
    }
    PageBuffer next = writer->take();
    // Grown before anything moves: if the allocation fails, this block still
    // holds every pending byte.
    if (next.size() < tail + needed) next.resize(wholePages(std::max(kBlockSize, tail + needed)));
    std::memcpy(next.data(), current.data() + whole, tail);
    writer->send(std::move(current), whole);
    current = std::move(next);
    fill = isFailed() ? 0 : tail;
}

void TextOutput::commitLineWithNewlines(std::size_t length) {
    if (isFailed()) {
        fill = 0;
        return;
    }
    // The line is taken out of the block and written the ordinary way, which
    // stores each newline as CR LF.
    lineCopy.assign(current.data() + fill, current.data() + fill + length);
    write(lineCopy.data(), lineCopy.size());
    write("\n", 1);
}

bool TextOutput::flush() {
    if (isFailed()) fill = 0;
    if (fill > 0) passOn(fill, 0);
    if (writer != nullptr) writer->waitIdle();
    return !isFailed();
}

bool TextOutput::close() {
    bool ok = flush();
    stopWriter();
    space.release();
    if (ownsDescriptor && descriptor >= 0) {
        if (::close(descriptor) != 0 && ok) failed = true;
        descriptor = -1;
        ownsDescriptor = false;
    }
    return ok && !isFailed();
}

bool TextOutput::startWriter() {
    TextOutput** slot = std::find(std::begin(threaded), std::end(threaded), nullptr);
    if (slot == std::end(threaded)) return false;
    auto started = std::make_unique<Writer>(*this);
    if (!started->start()) return false;
    writer = std::move(started);
    *slot = this;
    return true;
}

void TextOutput::stopWriter() {
    if (writer == nullptr) return;
    writer->stop();
    writer.reset();
    std::replace(std::begin(threaded), std::end(threaded), this, static_cast<TextOutput*>(nullptr));
}

void TextOutput::finishAll() {
    for (TextOutput* stream : threaded) {
        if (stream == nullptr) continue;
        stream->flush();
        stream->stopWriter();
    }
}

void TextOutput::writeToSystem(const char* data, std::size_t length) {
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

TextOutput& standardOutput() {
    static TextOutput stream(STDOUT_FILENO, false, true);
    return stream;
}

TextOutput& standardError() {
    static TextOutput stream(STDERR_FILENO, false, false);
    static bool tied = (stream.tie(&standardOutput()), true);
    (void)tied;
    return stream;
}

void endProgram(int exitCode) {
    // A failure here has nowhere left to be reported.
    standardOutput().flush();
    TextOutput::finishAll();
    FileSpace::releaseOnExit();
    std::exit(exitCode);
}

}  // namespace korvex
