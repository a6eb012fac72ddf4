// The text output streams: CR LF line ends, lines that hold a newline, and
// the process's two streams.

#include "platform/text_output.h"

#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace korvex {

TextOutput::TextOutput(int fd, bool ownsFd, bool isBuffered, Threads threads)
    : file(fd, ownsFd, isBuffered ? threads : Threads::Never), buffered(isBuffered) {}

TextOutput::~TextOutput() { close(); }

std::unique_ptr<TextOutput> TextOutput::createFile(const char* path, Threads threads) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return std::make_unique<TextOutput>(fd, true, true, threads);
}

void TextOutput::write(const char* data, std::size_t length) {
    if (!buffered) {
        if (tiedStream != nullptr) tiedStream->flush();
        writeUnbuffered(data, length);
        return;
    }
    // Each piece up to a newline, then the line end in its place.
    while (length > 0) {
        const void* found = std::memchr(data, '\n', length);
        const std::size_t chunk = found == nullptr ? length : static_cast<std::size_t>(static_cast<const char*>(found) - data);
        file.append(data, chunk);
        if (found == nullptr) break;
        file.append(kLineEnd, sizeof kLineEnd);
        data += chunk + 1;
        length -= chunk + 1;
    }
}

void TextOutput::writeUnbuffered(const char* data, std::size_t length) {
    char piece[512];
    std::size_t held = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (held + kLineEndLength > sizeof piece) {
            file.writeThrough(piece, held);
            held = 0;
        }
        if (data[i] == '\n') {
            piece[held++] = kLineEnd[0];
            piece[held++] = kLineEnd[1];
        } else {
            piece[held++] = data[i];
        }
    }
    if (held > 0) file.writeThrough(piece, held);
}

void TextOutput::writeText(const char* text) { write(text, std::strlen(text)); }

char* TextOutput::addLineWithNewlines(char* line, std::size_t length, std::size_t more) {
    file.commit(line);
    // The line is taken out of the block and written the ordinary way, which
    // stores each newline as CR LF.
    lineCopy.assign(line, line + length);
    write(lineCopy.data(), lineCopy.size());
    write("\n", 1);
    // The room for the lines still to come, wherever the block now is.
    return reserve(more);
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
