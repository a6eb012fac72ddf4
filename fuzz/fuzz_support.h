/*
 * Puts a block of bytes into an anonymous memory file and gives it a path, so code that only opens
 * files by name can read it. The path works only while the object lives.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace korvex::fuzz {

// A file in memory that the table reader can open by name.
class MemoryFile {
public:
    MemoryFile(const std::uint8_t* data, std::size_t size) : fd(::memfd_create("table", 0)) {
        std::size_t done = 0;
        // A write may take fewer bytes than asked, so it continues from done.
        while (fd >= 0 && done < size) {
            const ssize_t n = ::write(fd, data + done, size - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    ~MemoryFile() {
        if (fd >= 0) ::close(fd);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    const char* name() const { return path.c_str(); }

private:
    int fd;
    std::string path;
};

}  // namespace korvex::fuzz
