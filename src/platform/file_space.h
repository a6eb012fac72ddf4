#pragma once

// Disk space allocated ahead of an output file's writes, within a bound.

#include <cstdint>

namespace korvex {

// Disk space for a regular output file, allocated ahead of its writes so
// that the file system finds room in a few large pieces rather than write
// by write. It starts once the writes have passed kFirstPiece, only for a
// file written at its end (a new file, or standard output sent to one with
// "> file", but not one opened for appending, which others may write too)
// and not where the file lives in memory (tmpfs, ramfs). The space lies past
// the file's end without changing its size (FALLOC_FL_KEEP_SIZE): however a
// run ends, the file's size is what was written. At most kMostAhead bytes
// are held past what is written, and release() gives them back. A run that
// ends without it (SIGKILL, a crash) leaves up to kMostAhead bytes allocated
// past the end; so does one that finds another writer sharing the file,
// rather than risk cutting that writer's bytes. Where the system refuses an
// allocation, what it took is given back and the writes go on without.
//
// Not for use from two threads at once: the one that writes the file calls it.
class FileSpace {
public:
    static constexpr std::uint64_t kFirstPiece = std::uint64_t{1} << 20;
    static constexpr std::uint64_t kMostAhead = std::uint64_t{32} << 20;

    explicit FileSpace(int fd) : descriptor(fd) {}
    ~FileSpace() { release(); }

    FileSpace(const FileSpace&) = delete;
    FileSpace& operator=(const FileSpace&) = delete;

    // After each write, with the bytes it wrote.
    void grow(std::uint64_t bytesWritten);
    // Gives back the space past the file's end and stops. Requires: no write
    // of the file runs or follows.
    void release();

private:
    enum class State { Unseen, Ahead, Off };

    bool start();

    int descriptor;
    State state = State::Unseen;
    std::uint64_t written = 0;       // by this file's writes, in all
    std::uint64_t end = 0;           // where the last write ended
    std::uint64_t allocatedEnd = 0;  // the end of the space allocated
    std::uint64_t limit = 0;         // the file-size limit
};

}  // namespace korvex
