#include "platform/text_output.h"

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace korvex {

namespace {
constexpr char kLineEnd[] = {'\r', '\n'};
}

TextOutput::TextOutput(int fd, bool ownsFd, bool isBuffered)
    : descriptor(fd),
      ownsDescriptor(ownsFd),
      buffered(isBuffered),
      failed(fd < 0),
      space(ownsFd && isBuffered ? fd : -1) {}

TextOutput::~TextOutput() { close(); }

TextOutput* TextOutput::createFile(const char* path) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return new TextOutput(fd, true, true);
}

void TextOutput::write(const char* data, std::size_t length) {
    if (failed) return;
    if (!buffered && tiedStream != nullptr) tiedStream->flush();
    // Each piece up to a newline, then the line end in its place; an
    // unbuffered stream hands each to the system at once, through no buffer.
    while (length > 0 && !failed) {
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
    while (!failed && length > 0) {
        if (fill == buffer.size()) {
            // The block is allocated at the first write, so that making a
            // stream allocates nothing.
            if (buffer.size() == 0) {
                buffer.resize(kBlockSize);
            } else {
                drain();
            }
        }
        const std::size_t n = std::min(length, buffer.size() - fill);
        std::memcpy(buffer.data() + fill, data, n);
        fill += n;
        data += n;
        length -= n;
    }
}

void TextOutput::drain() {
    std::size_t whole = buffered ? fill / PageBuffer::kPage * PageBuffer::kPage : fill;
    if (whole == 0) whole = fill;
    writeToSystem(buffer.data(), whole);
    if (failed) return;
    std::memmove(buffer.data(), buffer.data() + whole, fill - whole);
    fill -= whole;
}

void TextOutput::makeRoom(std::size_t length) {
    if (fill > 0) drain();
    // The block at the first line; a line longer than a block (a table of
    // many wide fields) gets a buffer of its own size, once.
    const std::size_t wanted = std::max(kBlockSize, fill + length + kLineRoomExtra);
    if (buffer.size() < fill + length + kLineRoomExtra) buffer.resize(wanted);
}

void TextOutput::commitLineWithNewlines(std::size_t length) {
    if (failed) return;
    // The line is taken out of the buffer and written the ordinary way, which
    // stores each newline as CR LF.
    lineCopy.assign(buffer.data() + fill, buffer.data() + fill + length);
    write(lineCopy.data(), lineCopy.size());
    write("\n", 1);
}

bool TextOutput::flush() {
    if (failed) return false;
    if (fill > 0) {
        std::size_t pending = fill;
        fill = 0;
        writeToSystem(buffer.data(), pending);
    }
    return !failed;
}

bool TextOutput::close() {
    bool ok = flush();
    space.release();
    if (ownsDescriptor && descriptor >= 0) {
        if (::close(descriptor) != 0 && ok) fail();
        descriptor = -1;
        ownsDescriptor = false;
    }
    return ok && !failed;
}

void TextOutput::writeToSystem(const char* data, std::size_t length) {
    space.reserve(length);
    while (length > 0 && !failed) {
        ssize_t written = ::write(descriptor, data, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            fail();
            return;
        }
        if (written == 0) {
            fail();
            return;
        }
        space.wrote(static_cast<std::uint64_t>(written));
        data += written;
        length -= static_cast<std::size_t>(written);
    }
}

void TextOutput::fail() {
    failed = true;
    fill = 0;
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
    FileSpace::releaseOnExit();
    std::exit(exitCode);
}

}  // namespace korvex
