#pragma once

// Disk space allocated ahead of an output file's writes, and given back on
// every way out that runs code.

#include <cstdint>

#include "platform/termination_guard.h"

namespace korvex {

// Disk space for a regular output file, allocated ahead of its writes in
// pieces so that the file system need not find room write by write: for a
// file written from its end (a new file, or standard output sent to one with
// "> file", but not a file opened for appending, which others may be
// writing too), once it has grown past the first piece. The allocation lies
// past the file's end and does not change its size. At most kMostAhead bytes
// are held past the end of the last write, and never past the process's
// file-size limit.
//
// The thread that writes the file is the only one that calls it, around
// each write and inside the write's WriteGate: so the space is allocated,
// and given back after a refused allocation, while no other write of ours
// runs. The space past the end is given back (the file keeps its size: no
// byte is cut or zeroed) on release(), once the writes have ended, and by
// the termination guard when a terminating signal arrives. It is given back
// only while the file still ends where our last write ended: where another
// writer has moved the file's offset, the space is kept (within the bound)
// rather than risk cutting their bytes. A run ended by SIGKILL, a crash or a
// power cut leaves at most kMostAhead bytes allocated past the end. Where
// the system refuses an allocation, what it may have taken is given back and
// writing goes on without.
class FileSpace {
public:
    static constexpr std::uint64_t kMostAhead = 8u << 20;
    static constexpr std::uint64_t kFirstPiece = 1u << 20;

    explicit FileSpace(int descriptor);
    ~FileSpace() { release(); }

    FileSpace(const FileSpace&) = delete;
    FileSpace& operator=(const FileSpace&) = delete;

    // Before a write of length bytes and after it, with the bytes written.
    void beforeWrite(std::uint64_t length) {
        if (active) prepare(length);
    }
    void afterWrite(std::uint64_t written) {
        if (!active) return;
        end += written;
        if (file != nullptr) file->end.store(static_cast<std::int64_t>(end));
    }

    // Gives back the space past the file's end and stops.
    // Requires: no write of the file runs or follows.
    void release();

private:
    void prepare(std::uint64_t length);
    // Allocates ahead of a write that ends at writeEnd; false where refused.
    bool extend(std::uint64_t writeEnd);

    int descriptor;
    bool active = false;
    bool started = false;            // the first write has been seen
    std::uint64_t start = 0;         // where the first write began
    std::uint64_t end = 0;           // where the last write ended
    std::uint64_t allocatedEnd = 0;  // the end of the space allocated
    std::uint64_t limit = 0;         // the file-size limit
    WrittenEnd* file = nullptr;      // watched once an allocation is made
};

}  // namespace korvex
