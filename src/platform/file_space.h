#pragma once

#include <cstdint>

namespace korvex {

// Disk space for a regular output file, allocated ahead of its writes in
// large pieces so that the file system need not find room write by write.
// The allocation lies past the file's end and does not change its size; it
// is given back (the file cut to what was written) when the space is
// released: on close, when the program ends through endProgram(), and when a
// termination signal (interrupt, hang-up, quit, terminate) ends it. Where the
// system refuses the allocation, writing goes on without it.
class FileSpace {
public:
    // Allocates only for a regular file; one file at a time.
    explicit FileSpace(int descriptor);
    ~FileSpace() { release(); }

    FileSpace(const FileSpace&) = delete;
    FileSpace& operator=(const FileSpace&) = delete;

    // Makes sure the next length bytes written have their space.
    void reserve(std::uint64_t length) {
        if (active && written + length > allocated) extend(written + length);
    }
    void wrote(std::uint64_t length) { written += length; }

    // Gives back the space past the bytes written.
    void release();

    // Gives back the space of the file that is open, if any; for the ways
    // out of the program that destroy nothing.
    static void releaseOnExit();

private:
    void extend(std::uint64_t end);

    int descriptor;
    bool active;
    std::uint64_t written = 0;
    std::uint64_t allocated = 0;
};

}  // namespace korvex
