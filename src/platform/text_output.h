#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/byte_scan.h"
#include "platform/file_space.h"
#include "platform/page_buffer.h"
#include "platform/short_copy.h"

namespace korvex {

// A text output stream on a file descriptor, in the manner of a DOS text-mode
// stream: every newline byte written is stored as the pair CR LF.
//
// A buffered stream collects its bytes and hands them to the system in large
// blocks, in a buffer allocated at its first write; an unbuffered one writes
// each call's bytes at once and allocates nothing, so that it can report a
// failed allocation. Before an
// unbuffered stream writes, the stream it is tied to (if any) is flushed, so a
// diagnostic always follows the listing text already produced.
//
// When the system refuses a write, the stream turns failed and stays so: the
// pending bytes are dropped and further writes are ignored. flush() and
// close() answer false from then on; isFailed() tells at any time.
class TextOutput {
public:
    static constexpr std::size_t kBlockSize = 512 * 1024;

    // Takes the descriptor; closes it on destruction when ownsDescriptor.
    TextOutput(int descriptor, bool ownsDescriptor, bool buffered);
    ~TextOutput();

    TextOutput(const TextOutput&) = delete;
    TextOutput& operator=(const TextOutput&) = delete;

    // Creates or empties the file for writing, as an ordinary file with the
    // usual permissions. Check isFailed() afterwards.
    static TextOutput* createFile(const char* path);

    void write(const char* data, std::size_t length);
    void writeText(const char* text);  // up to the terminating NUL
    void put(char c) {
        if (buffered && c != '\n' && fill < buffer.size()) {
            buffer.data()[fill++] = c;
            return;
        }
        write(&c, 1);
    }

    // A line built in place: reserve() gives room for a line of up to length
    // bytes (and kCopySlack more for short copies); the caller writes the
    // line's bytes there and hands them over with commitLine(), which ends the
    // line. Any newline byte inside the line is stored as CR LF like every
    // other. The room is valid until the next call on the stream.
    char* reserve(std::size_t length) {
        if (buffer.size() - fill < length + kLineRoomExtra) makeRoom(length);
        return buffer.data() + fill;
    }
    void commitLine(std::size_t length) {
        char* line = buffer.data() + fill;
        if (failed || holdsByte(line, length, '\n')) {
            commitLineWithNewlines(length);
            return;
        }
        line[length] = '\r';
        line[length + 1] = '\n';
        fill += length + 2;
    }

    // Hands all pending bytes to the system. False once the stream has failed.
    bool flush();
    // Flushes and closes an owned descriptor. False if any byte was lost.
    bool close();

    bool isFailed() const { return failed; }

    void tie(TextOutput* stream) { tiedStream = stream; }

private:
    // The line end and the short copies' slack behind a reserved line.
    static constexpr std::size_t kLineRoomExtra = 2 + kCopySlack;

    void append(const char* data, std::size_t length);
    // Hands the pending whole pages to the system and keeps the rest at the
    // front of the buffer, so that every write but the last one is of whole
    // pages (an unbuffered stream writes all it has).
    void drain();
    void makeRoom(std::size_t length);
    void commitLineWithNewlines(std::size_t length);
    void writeToSystem(const char* data, std::size_t length);
    void fail();

    int descriptor;
    bool ownsDescriptor;
    bool buffered;
    bool failed;
    PageBuffer buffer;
    std::size_t fill = 0;
    FileSpace space;  // of an output file, allocated ahead
    std::vector<char> lineCopy;  // a committed line that holds a newline
    TextOutput* tiedStream = nullptr;
};

// The process's standard output (buffered) and error stream (unbuffered, tied
// to standard output). Both live until the process ends; standard output is
// written out then.
TextOutput& standardOutput();
TextOutput& standardError();

// Ends the process with the exit code the normal way: pending standard
// output is written out, open files are closed, no local object is destroyed.
[[noreturn]] void endProgram(int exitCode);

}  // namespace korvex
