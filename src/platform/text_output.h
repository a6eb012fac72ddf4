#pragma once

// A text output stream in the manner of a DOS text-mode stream, which stores
// every newline as CR LF, and lines built in place in its file's block.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/byte_scan.h"
#include "platform/short_copy.h"
#include "platform/writable_file.h"

namespace korvex {

// A text output stream on a file descriptor: every newline byte written is
// stored as the pair CR LF. It alone knows how a line ends; how the bytes
// reach the system, and whether they did, is its file's (a WritableFile).
//
// A buffered stream collects its bytes in the file's block. An unbuffered
// stream writes each call's bytes at once, in one write where they fit a
// small piece of its own, and allocates nothing, so that it can report a
// failed allocation. Before an unbuffered stream writes, the stream it is
// tied to (if any) is flushed, so a diagnostic always follows the listing
// text already produced.
//
// When the system refuses a write, the stream turns failed and stays so:
// further bytes go nowhere. isFailed() tells at any time, within at most the
// blocks in flight of the failed write; flush() and close() answer false
// from then on.
class TextOutput {
public:
    // Whether the stream may write on a thread of its own where that helps.
    using Threads = WritableFile::Threads;

    // Takes the descriptor; closes it on close() or destruction when
    // ownsDescriptor.
    TextOutput(int descriptor, bool ownsDescriptor, bool buffered, Threads threads = Threads::WhereTheyHelp);
    ~TextOutput();

    TextOutput(const TextOutput&) = delete;
    TextOutput& operator=(const TextOutput&) = delete;

    // Creates or empties the file for writing, as an ordinary file with the
    // usual permissions. Check isFailed() afterwards.
    static std::unique_ptr<TextOutput> createFile(const char* path, Threads threads = Threads::WhereTheyHelp);

    void write(const char* data, std::size_t length);
    void writeText(const char* text);  // up to the terminating NUL
    void put(char c) {
        if (buffered && c != '\n') {
            char* at = file.room(1);
            *at = c;
            file.commit(at + 1);
            return;
        }
        write(&c, 1);
    }

    class Lines;
    // Room for count lines of up to length bytes each, built back to back
    // in the file's block (see Lines). newlineFree: the caller knows that
    // the lines hold no newline byte; else each line is looked at.
    Lines lines(std::size_t count, std::size_t length, bool newlineFree = false);
    // How many lines of up to length bytes the stream takes in one batch.
    static std::size_t linesAtOnce(std::size_t length) {
        const std::size_t most = kBatchBytes / (length + kLineEndLength);
        return most == 0 ? 1 : most;
    }
    // The bytes of count lines of up to length bytes each, endings included.
    static std::uint64_t bytesOfLines(std::uint64_t count, std::size_t length) {
        return count * (length + kLineEndLength);
    }

    // The bytes the stream is to take in all, at most, where the caller knows
    // them ahead (a listing: its lines' count and length): the file plans
    // its writes by them (WritableFile::planFor).
    void expect(std::uint64_t bytes) { file.expect(bytes); }

    // Hands all pending bytes to the system and waits until they are
    // written; allocates nothing. False once the stream has failed.
    bool flush() { return file.flush(); }
    // Flushes, ends the writer thread and closes an owned descriptor (and
    // checks the close); again, does nothing more. False if any byte was
    // lost. Allocates nothing.
    bool close() { return file.close(); }

    bool isFailed() const { return file.failed(); }

    void tie(TextOutput* stream) { tiedStream = stream; }

private:
    static constexpr std::size_t kLineEndLength = 2;
    static constexpr char kLineEnd[kLineEndLength] = {'\r', '\n'};
    // The line end and the short copies' slack behind a reserved line.
    static constexpr std::size_t kLineRoomExtra = kLineEndLength + kCopySlack;
    static constexpr std::size_t kBatchBytes = 32 * 1024;

    // Room for length bytes at the end of the pending ones, and kLineRoomExtra
    // more; valid until the next call on the stream.
    char* reserve(std::size_t length) { return file.room(length + kLineRoomExtra); }
    // An unbuffered stream's write: the bytes with each newline stored as
    // CR LF, in pieces of its own.
    void writeUnbuffered(const char* data, std::size_t length);
    // The line of length bytes at line, after the pending bytes, which
    // holds a newline: the bytes before it are committed, the line is taken
    // out and written the ordinary way. Answers room for more bytes after it.
    char* addLineWithNewlines(char* line, std::size_t length, std::size_t more);

    WritableFile file;
    bool buffered;
    std::vector<char> lineCopy;  // a line that holds a newline
    TextOutput* tiedStream = nullptr;
};

// Lines built back to back in the file's block: room() is where the next
// line goes, with room for a line of the batch's length and kCopySlack bytes
// more; add() ends the line of length bytes written there, and commit()
// hands the lines added over. A newline inside a line is stored as CR LF
// like every other. The batch is valid until the next call on the stream.
class TextOutput::Lines {
public:
    char* room() const { return at; }
    void add(std::size_t length) {
        --left;
        if (!newlineFree && holdsByte(at, length, '\n')) {
            at = out.addLineWithNewlines(at, length, left * (lineLength + kLineEndLength));
            return;
        }
        at[length] = kLineEnd[0];
        at[length + 1] = kLineEnd[1];
        at += length + kLineEndLength;
    }
    void commit() { out.file.commit(at); }

    // For lines built with their endings in place, many at a time: the
    // slot of the next line, and addSlots(), which ends count lines written
    // one slot after another. Only for a batch whose lines hold no newline
    // of their own.
    struct Slot {
        char* start;              // where the line goes
        std::size_t step;         // to the next line's start: a line of the batch's length and its ending
        const char* ending;       // the bytes that end a line, right after it
        std::size_t endingLength;
        std::size_t lineLength() const { return step - endingLength; }
    };
    bool newlineFreeLines() const { return newlineFree; }
    Slot slot() const { return {at, lineLength + kLineEndLength, kLineEnd, kLineEndLength}; }
    void addSlots(std::size_t count) {
        at += count * (lineLength + kLineEndLength);
        left -= count;
    }

private:
    friend class TextOutput;
    Lines(TextOutput& stream, std::size_t count, std::size_t length, bool noNewline)
        : out(stream), lineLength(length), left(count), newlineFree(noNewline) {
        at = out.reserve(count * (length + kLineEndLength));
    }
    TextOutput& out;
    char* at;
    std::size_t lineLength;
    std::size_t left;  // lines the room is still kept for
    bool newlineFree;
};

inline TextOutput::Lines TextOutput::lines(std::size_t count, std::size_t length, bool newlineFree) {
    return Lines(*this, count, length, newlineFree);
}

// The process's standard output (buffered, and closed by what ends the
// program, which checks the close) and error stream (unbuffered, tied to
// standard output). Both live until the process ends and are never
// destroyed.
TextOutput& standardOutput();
TextOutput& standardError();

}  // namespace korvex
