#pragma once

// Disk space allocated ahead of an output file's writes, and given back on
// every way out that runs code.

#include <cstdint>

namespace korvex {

// Disk space for a regular output file, allocated ahead of its writes in
// pieces so that the file system need not find room write by write: for a
// file written from its end (a new file, or standard output sent to one with
// "> file", but not a file opened for appending, which others may be
// writing too), once it has grown past the first piece. The allocation lies past
// the file's end and does not change its size. At most kMostAhead bytes are
// held past the file's end, and never past the process's file-size limit;
// the bytes counted as written may still be on their way to the system (in
// a writer thread's blocks), up to kMostInFlight of them.
//
// The space past the end is given back (the file keeps its size: no byte is
// cut or zeroed) on release: on close, when the program ends through
// endProgram(), and when a signal that ends a process by default arrives
// (interrupt, hang-up, quit, terminate, the user signals, the timers, the
// CPU and file-size limits, a broken pipe, abort), which then acts as it
// would have. A run ended by SIGKILL, a crash or a power cut leaves at most
// kMostAhead bytes allocated past the end. Where the system refuses an
// allocation, what it may have taken is given back and writing goes on
// without.
class FileSpace {
public:
    static constexpr std::uint64_t kMostAhead = 8u << 20;
    static constexpr std::uint64_t kMostInFlight = 2u << 20;

    // Allocates only for a regular file whose offset is its end; two files
    // at a time. The writes are counted from that offset.
    explicit FileSpace(int descriptor);
    ~FileSpace() { release(); }

    FileSpace(const FileSpace&) = delete;
    FileSpace& operator=(const FileSpace&) = delete;

    // Makes sure the next length bytes written have their space.
    void reserve(std::uint64_t length) {
        if (active && written + length > allocated) extend(written + length);
    }
    void wrote(std::uint64_t length) { written += length; }

    // Gives back the space past the file's end.
    void release();

    // Gives back the space of the file that is open, if any; for the ways
    // out of the program that destroy nothing.
    static void releaseOnExit();

private:
    void extend(std::uint64_t end);

    int descriptor;
    bool active = false;
    bool taken = false;          // an allocation was made or attempted
    std::uint64_t start = 0;     // the file offset of the first byte written
    std::uint64_t written = 0;
    std::uint64_t allocated = 0; // from start
    std::uint64_t limit = 0;     // the file-size limit, from start
};

}  // namespace korvex
