#pragma once

#include <cstddef>
#include <vector>

namespace korvex {

// A text output stream on a file descriptor, in the manner of a DOS text-mode
// stream: every newline byte written is stored as the pair CR LF.
//
// A buffered stream collects its bytes and hands them to the system in large
// blocks; an unbuffered one writes each call's bytes at once. Before an
// unbuffered stream writes, the stream it is tied to (if any) is flushed, so a
// diagnostic always follows the listing text already produced.
//
// When the system refuses a write, the stream turns failed: the pending bytes
// are dropped, further writes are ignored, and the failure handler (if one is
// set) is called once.
class TextOutput {
public:
    using FailureHandler = void (*)(void* context);

    static constexpr std::size_t kBlockSize = 256 * 1024;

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
    void put(char c);

    // Room for length bytes (at most kBlockSize) that the caller writes
    // itself, stored as they are: they must hold no newline byte. commit()
    // then takes the bytes actually written.
    char* reserve(std::size_t length);
    void commit(std::size_t length) {
        if (!failed) fill += length;
    }

    // Hands all pending bytes to the system. False once the stream has failed.
    bool flush();
    // Flushes and closes an owned descriptor. False if any byte was lost.
    bool close();

    bool isFailed() const { return failed; }

    void setFailureHandler(FailureHandler handler, void* context);
    void tie(TextOutput* stream) { tiedStream = stream; }

private:
    void append(const char* data, std::size_t length);
    void writeToSystem(const char* data, std::size_t length);
    void fail();

    int descriptor;
    bool ownsDescriptor;
    bool buffered;
    bool failed;
    std::vector<char> buffer;
    std::size_t fill = 0;
    TextOutput* tiedStream = nullptr;
    FailureHandler failureHandler = nullptr;
    void* failureContext = nullptr;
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
