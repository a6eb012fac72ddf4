// The text output streams: CR LF line ends, the blocks handed to the write
// side in whole pages, and the process's two streams.

#include "platform/text_output.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace korvex {

namespace {


// The size of a block of blockSize for size bytes at least, in whole pages.
std::size_t blockFor(std::size_t blockSize, std::size_t size) { return PageBuffer::wholePages(std::max(blockSize, size)); }

}  // namespace

TextOutput::TextOutput(int fd, bool ownsFd, bool isBuffered, Threads threads)
    : file(fd, ownsFd, isBuffered ? threads : Threads::Never), buffered(isBuffered) {}

TextOutput::~TextOutput() { close(); }

std::unique_ptr<TextOutput> TextOutput::createFile(const char* path, Threads threads) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return std::make_unique<TextOutput>(fd, true, true, threads);
}

void TextOutput::expect(std::uint64_t bytes) {
    file.expect(bytes);
    if (bytes >= WritableFile::kThreadBytes) return;
    blockSize = kSmallBlockSize;
    // The block made for the bytes before (a header) stays where the whole
    // output fits it; else it gives way to a small one while they fit that,
    // and only they are copied.
    if (current.size() > blockSize && fill + kLineRoomExtra <= blockSize && bytes > current.size() - fill - kLineRoomExtra) {
        PageBuffer small(blockSize);
        std::memcpy(small.data(), current.data(), fill);
        current = std::move(small);
    }
}

void TextOutput::write(const char* data, std::size_t length) {
    if (isFailed()) return;
    if (!buffered) {
        if (tiedStream != nullptr) tiedStream->flush();
        writeNow(data, length);
        return;
    }
    // Each piece up to a newline, then the line end in its place.
    while (length > 0 && !isFailed()) {
        const void* found = std::memchr(data, '\n', length);
        const std::size_t chunk = found == nullptr ? length : static_cast<std::size_t>(static_cast<const char*>(found) - data);
        append(data, chunk);
        if (found == nullptr) break;
        append(kLineEnd, sizeof kLineEnd);
        data += chunk + 1;
        length -= chunk + 1;
    }
}

void TextOutput::writeNow(const char* data, std::size_t length) {
    char piece[512];
    std::size_t held = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (held + kLineEndLength > sizeof piece) {
            file.write(piece, held);
            held = 0;
        }
        if (data[i] == '\n') {
            piece[held++] = kLineEnd[0];
            piece[held++] = kLineEnd[1];
        } else {
            piece[held++] = data[i];
        }
    }
    if (held > 0) file.write(piece, held);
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
    // The block is made at the first write, so that making a stream
    // allocates nothing; a flush may leave none.
    if (current.size() == 0) {
        current = file.emptyBlock(blockFor(blockSize, needed));
        return;
    }
    const std::size_t whole = fill / PageBuffer::kPage * PageBuffer::kPage;
    if (whole > 0) {
        passOn(whole, needed);
    } else if (current.size() < fill + needed) {
        // A line longer than a block (a table of many wide fields) gets a
        // block of its own size.
        current.resize(PageBuffer::wholePages(fill + needed));
    }
}

void TextOutput::passOn(std::size_t whole, std::size_t needed) {
    const std::size_t tail = fill - whole;
    file.handOver(current, whole, tail, needed > 0 ? blockFor(blockSize, tail + needed) : 0);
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
    file.flush();
    return !isFailed();
}

bool TextOutput::close() {
    const bool ok = flush();
    return file.close() && ok;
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
