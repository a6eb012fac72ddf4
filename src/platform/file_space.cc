#include "platform/file_space.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvex {

namespace {

constexpr std::uint64_t kFirstPiece = 1u << 20;
constexpr std::uint64_t kLargestPiece = 32u << 20;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The file whose space must be given back, for the signal handler.
volatile std::sig_atomic_t openFile = -1;

// Cuts the file to its written end: the file offset, since the file is
// written from its start, in order. Safe in a signal handler.
void cutToWrittenEnd(int fd) {
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    // Nothing is lost where the cut fails: the bytes written stand.
    if (end >= 0 && ::ftruncate(fd, end) != 0) return;
}

void onTerminationSignal(int signal) {
    const int fd = openFile;
    if (fd >= 0) cutToWrittenEnd(fd);
    // Then the signal's own action: the handler was reset on entry.
    ::raise(signal);
}

void watchSignals() {
    for (int signal : kSignals) {
        struct sigaction current {};
        // A signal the user had ignored (nohup) stays ignored.
        if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_handler = onTerminationSignal;
        action.sa_flags = SA_RESETHAND | SA_NODEFER | SA_RESTART;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}

}  // namespace

FileSpace::FileSpace(int fd) : descriptor(fd), active(false) {
    struct stat info {};
    active = fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && openFile < 0;
}

void FileSpace::extend(std::uint64_t end) {
    // Pieces grow with the file, so a short listing takes little.
    const std::uint64_t piece = std::clamp<std::uint64_t>(written, kFirstPiece, kLargestPiece);
    const std::uint64_t target = std::max(end, allocated) + piece;
    if (allocated == 0) {
        openFile = descriptor;
        watchSignals();
    }
    if (::fallocate(descriptor, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(allocated),
                    static_cast<off_t>(target - allocated)) != 0) {
        // Refused (no support, no room): write without it; what was taken
        // already is still given back.
        active = false;
        return;
    }
    allocated = target;
}

void FileSpace::release() {
    if (allocated > 0 && descriptor >= 0) {
        cutToWrittenEnd(descriptor);
        allocated = 0;
    }
    if (openFile == descriptor) openFile = -1;
    active = false;
}

void FileSpace::releaseOnExit() {
    const int fd = openFile;
    if (fd >= 0) cutToWrittenEnd(fd);
}

}  // namespace korvex
