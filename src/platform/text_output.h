#pragma once

// A text output stream in the manner of a DOS text-mode stream, which stores
// every newline as CR LF; buffered streams hand their blocks to a writer
// thread of their own where that helps.

#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/byte_scan.h"
#include "platform/file_space.h"
#include "platform/page_buffer.h"
#include "platform/short_copy.h"

namespace korvex {

// A text output stream on a file descriptor: every newline byte written is
// stored as the pair CR LF.
//
// A buffered stream collects its bytes in blocks, allocated at its first
// write, and hands them to the system in whole pages but for the last. Where
// the process may run on more than one processor and the descriptor is
// neither a terminal nor a pipe, the blocks go to a writer thread of the
// stream's own, through a ring of kRingBlocks blocks, so that building lines
// and writing them overlap; nothing outside the stream knows of it. (A pipe's
// own buffer, widened, already lets the lines be built while the reader
// takes them, and a thread beside it only costs.) An unbuffered stream
// writes each call's bytes at once and allocates nothing, so that it can
// report a failed allocation. Before an unbuffered stream writes, the stream
// it is tied to (if any) is flushed, so a diagnostic always follows the
// listing text already produced.
//
// When the system refuses a write, the stream turns failed and stays so: the
// pending bytes are dropped and further writes are ignored. isFailed() tells
// at any time, within at most the blocks in flight of the failed write;
// flush() and close() answer false from then on.
class TextOutput {
public:
    static constexpr std::size_t kBlockSize = 512 * 1024;
    static constexpr std::size_t kRingBlocks = 3;
    static constexpr std::size_t kLineEndLength = 2;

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
        if (buffered && c != '\n' && fill < current.size()) {
            current.data()[fill++] = c;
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
        if (current.size() - fill < length + kLineRoomExtra) makeRoom(length);
        return current.data() + fill;
    }
    void commitLine(std::size_t length) {
        char* line = current.data() + fill;
        if (isFailed() || holdsByte(line, length, '\n')) {
            commitLineWithNewlines(length);
            return;
        }
        endLine(line + length);
        fill += length + kLineEndLength;
    }

    // Lines built back to back in reserved room: the caller ends each with
    // endLine(), which writes the line end there and answers where the next
    // line begins, and hands them all over with commitLines(). The caller
    // vouches that the lines hold no newline byte of their own.
    static char* endLine(char* end) {
        end[0] = '\r';
        end[1] = '\n';
        return end + kLineEndLength;
    }
    void commitLines(std::size_t length) {
        if (!isFailed()) fill += length;
    }

    // Hands all pending bytes to the system and waits until they are
    // written. False once the stream has failed.
    bool flush();
    // Flushes, ends the writer thread and closes an owned descriptor. False
    // if any byte was lost.
    bool close();

    bool isFailed() const { return failed.load(std::memory_order_relaxed); }

    void tie(TextOutput* stream) { tiedStream = stream; }

    // Flushes every stream that has a writer thread and ends the threads;
    // for the ways out of the program that destroy nothing.
    static void finishAll();

private:
    class Writer;

    // The line end and the short copies' slack behind a reserved line.
    static constexpr std::size_t kLineRoomExtra = kLineEndLength + kCopySlack;

    void append(const char* data, std::size_t length);
    // Makes room for a line of length bytes: the pending whole pages go to
    // the system (or the writer), the rest stays at the front of the block.
    void makeRoom(std::size_t length);
    // Sends the first whole bytes of the block on and keeps the tail after
    // them at the front of a block with room for needed bytes more.
    void passOn(std::size_t whole, std::size_t needed);
    void commitLineWithNewlines(std::size_t length);
    // Writes to the descriptor; on the writer thread when there is one.
    void writeToSystem(const char* data, std::size_t length);
    bool startWriter();
    void stopWriter();

    int descriptor;
    bool ownsDescriptor;
    bool buffered;
    bool threadsHelp = false;  // a writer thread may be started
    std::atomic<bool> failed;
    PageBuffer current;  // the block being filled
    std::size_t fill = 0;
    FileSpace space;  // of a regular output file, allocated ahead
    std::unique_ptr<Writer> writer;
    std::vector<char> lineCopy;  // a committed line that holds a newline
    TextOutput* tiedStream = nullptr;
};

// The process's standard output (buffered) and error stream (unbuffered, tied
// to standard output). Both live until the process ends; standard output is
// written out then.
TextOutput& standardOutput();
TextOutput& standardError();

// Ends the process with the exit code the normal way: pending output is
// written out and every writer thread ended, open files are closed, no local
// object is destroyed.
[[noreturn]] void endProgram(int exitCode);

}  // namespace korvex
