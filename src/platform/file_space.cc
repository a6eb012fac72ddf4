// Disk space allocated ahead of an output file's writes, and given back on
// every way out that runs code.

#include "platform/file_space.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/devices.h"

namespace korvex {

FileSpace::FileSpace(int fd) : descriptor(fd) {
    if (!devices::kSpaceAhead) return;
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return;
    // Written elsewhere than at its end, the file may hold bytes of others
    // past the offset; opened for appending (>> file), it may be written by
    // others at the same time. Neither gets space ahead.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_APPEND) != 0) return;
    const off_t offset = ::lseek(fd, 0, SEEK_CUR);
    rlimit fileSize {};
    if (offset < 0 || offset != info.st_size || ::getrlimit(RLIMIT_FSIZE, &fileSize) != 0) return;
    limit = fileSize.rlim_cur == RLIM_INFINITY ? UINT64_MAX : fileSize.rlim_cur;
    active = true;
}

void FileSpace::prepare(std::uint64_t length) {
    // The offset is where our last write ended unless another writer shares
    // the file (the banner of "2>&1" before the first write is no matter).
    const off_t offset = ::lseek(descriptor, 0, SEEK_CUR);
    if (offset < 0 || (started && static_cast<std::uint64_t>(offset) != end)) {
        if (file != nullptr) file->shared.store(true);
        active = false;
        return;
    }
    if (!started) {
        started = true;
        start = end = static_cast<std::uint64_t>(offset);
    }
    const std::uint64_t writeEnd = end + length;
    // What is written holds its own space: an allocation starts past it.
    allocatedEnd = std::max(allocatedEnd, end);
    if (file != nullptr) file->pending.store(static_cast<std::int64_t>(writeEnd));
    if (writeEnd > allocatedEnd && !extend(writeEnd)) {
        // Refused (no support, no room), perhaps after the file system took
        // part of the space: all of it is given back, and writing goes on
        // without. No other write of ours runs now.
        if (file != nullptr) giveBack(*file);
        active = false;
    }
}

bool FileSpace::extend(std::uint64_t writeEnd) {
    // Pieces grow with the file, so a short listing takes none and a longer
    // one little; a write larger than the bound goes without.
    const std::uint64_t written = end - start;
    if (writeEnd - start <= kFirstPiece || writeEnd - end > kMostAhead) return true;
    const std::uint64_t piece = std::clamp<std::uint64_t>(written, kFirstPiece, kMostAhead);
    const std::uint64_t target = std::min(end + std::max(writeEnd - end, piece), limit);
    if (target <= allocatedEnd) return true;
    if (file == nullptr) {
        file = watchFile(descriptor);
        if (file == nullptr) return false;
        file->end.store(static_cast<std::int64_t>(end));
        file->pending.store(static_cast<std::int64_t>(writeEnd));
    }
    if (::fallocate(descriptor, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(allocatedEnd),
                    static_cast<off_t>(target - allocatedEnd)) != 0) {
        return false;
    }
    allocatedEnd = target;
    return true;
}

void FileSpace::release() {
    if (file == nullptr) return;
    {
        WriteGate gate;
        giveBack(*file);
    }
    unwatchFile(file);
    file = nullptr;
    active = false;
}

}  // namespace korvex
