// Disk space allocated ahead of an output file's writes, within a bound.

#include "platform/file_space.h"

#include <algorithm>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "platform/devices.h"

namespace korvex {

bool FileSpace::start() {
    struct stat info {};
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    // A file in memory gains nothing: its pages are taken as it is written.
    struct statfs system {};
    if (::fstatfs(descriptor, &system) != 0 || system.f_type == TMPFS_MAGIC || system.f_type == RAMFS_MAGIC) {
        return false;
    }
    // Opened for appending (>> file), the file may be written by others at
    // the same time; written elsewhere than at its end, it holds bytes of
    // others past the offset.
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || (flags & O_APPEND) != 0) return false;
    const off_t offset = ::lseek(descriptor, 0, SEEK_CUR);
    rlimit fileSize {};
    if (offset < 0 || offset != info.st_size || ::getrlimit(RLIMIT_FSIZE, &fileSize) != 0) return false;
    limit = fileSize.rlim_cur == RLIM_INFINITY ? UINT64_MAX : fileSize.rlim_cur;
    end = allocatedEnd = static_cast<std::uint64_t>(offset);
    return true;
}

void FileSpace::grow(std::uint64_t bytesWritten) {
    if (!devices::kSpaceAhead || state == State::Off) return;
    written += bytesWritten;
    end += bytesWritten;
    if (state == State::Unseen) {
        if (written < kFirstPiece) return;
        state = start() ? State::Ahead : State::Off;
        if (state == State::Off) return;
    }
    // Pieces grow with the file up to the bound, and the next is allocated
    // once less than half a piece is left ahead.
    const std::uint64_t piece = std::clamp(written, kFirstPiece, kMostAhead);
    if (allocatedEnd >= end + piece / 2) return;
    // Another writer sharing the file has moved its offset: the space is
    // left as it is.
    if (::lseek(descriptor, 0, SEEK_CUR) != static_cast<off_t>(end)) {
        state = State::Off;
        return;
    }
    const std::uint64_t from = std::max(allocatedEnd, end);
    const std::uint64_t to = std::min(end + piece, limit);
    if (to <= from) return;
    if (::fallocate(descriptor, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from), static_cast<off_t>(to - from)) != 0) {
        // Refused (no support, no room), perhaps after the file system took
        // part of it: all is given back, and the writes go on without.
        allocatedEnd = std::max(allocatedEnd, to);
        release();
        return;
    }
    allocatedEnd = to;
}

void FileSpace::release() {
    const bool ahead = state == State::Ahead && allocatedEnd > end;
    state = State::Off;
    if (!ahead) return;
    // Cutting the file at its own size gives back the blocks past it (a hole
    // punched past the end does not, on ext4). Only while the file still
    // ends where the last write ended: another writer's bytes are not cut.
    struct stat info {};
    if (::lseek(descriptor, 0, SEEK_CUR) != static_cast<off_t>(end) || ::fstat(descriptor, &info) != 0 ||
        info.st_size != static_cast<off_t>(end)) {
        return;
    }
    // Nothing is lost where the cut fails: the bytes written stand.
    if (::ftruncate(descriptor, info.st_size) != 0) return;
}

}  // namespace korvex
