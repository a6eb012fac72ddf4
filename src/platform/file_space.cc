// Disk space allocated ahead of an output file's writes, and given back on
// every way out that runs code.

#include "platform/file_space.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvex {

namespace {

constexpr std::uint64_t kFirstPiece = 1u << 20;
// The signals whose default action ends the process and that a user, a shell
// or the system sends to end one. The faults of a program (SIGSEGV, SIGBUS,
// SIGILL, SIGFPE) keep their default; kMostAhead bounds what they leave.
constexpr int kSignals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                            SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPIPE, SIGABRT};

// The files whose space must be given back, for the signal handler: the
// listing's, and standard output.
volatile std::sig_atomic_t openFiles[2] = {-1, -1};

void giveBackAll();

// Frees the blocks past the file's end: cutting a file to the size it has
// changes no byte and releases what was allocated beyond. Safe in a signal
// handler.
void giveBack(int fd) {
    struct stat info {};
    // Nothing is lost where this fails: the bytes written stand.
    if (::fstat(fd, &info) == 0 && ::ftruncate(fd, info.st_size) != 0) return;
}

void giveBackAll() {
    for (const volatile std::sig_atomic_t& slot : openFiles) {
        const int fd = slot;
        if (fd >= 0) giveBack(fd);
    }
}

void onTerminationSignal(int signal) {
    const int saved = errno;
    giveBackAll();
    errno = saved;
    // Then the signal's own action: the handler was reset on entry.
    ::raise(signal);
}

void watchSignals() {
    static bool watching = false;
    if (watching) return;
    watching = true;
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

FileSpace::FileSpace(int fd) : descriptor(fd) {
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return;
    // Written elsewhere than at its end, the file may hold bytes of others
    // past the offset; opened for appending (>> file), it may be written by
    // others at the same time, and giving the space back (cutting the file
    // to the size it had a moment before) could cut their bytes. Neither
    // gets space ahead.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_APPEND) != 0) return;
    const off_t offset = ::lseek(fd, 0, SEEK_CUR);
    rlimit fileSize {};
    if (offset < 0 || offset != info.st_size || ::getrlimit(RLIMIT_FSIZE, &fileSize) != 0) return;
    start = static_cast<std::uint64_t>(offset);
    const std::uint64_t most = fileSize.rlim_cur == RLIM_INFINITY ? UINT64_MAX : fileSize.rlim_cur;
    if (most <= start) return;
    limit = most - start;
    active = true;
}

void FileSpace::extend(std::uint64_t end) {
    // Pieces grow with the file, so a short listing takes none and a longer
    // one little; a write larger than the bound goes without.
    constexpr std::uint64_t kAhead = kMostAhead - kMostInFlight;
    if (end <= kFirstPiece || end - written > kAhead) return;
    const std::uint64_t piece = std::clamp<std::uint64_t>(written, kFirstPiece, kAhead);
    const std::uint64_t target = std::min(written + std::max(end - written, piece), limit);
    if (target <= allocated) return;
    if (!taken) {
        volatile std::sig_atomic_t* slot = openFiles[0] < 0 ? &openFiles[0] : openFiles[1] < 0 ? &openFiles[1] : nullptr;
        if (slot == nullptr) {
            active = false;
            return;
        }
        taken = true;
        *slot = descriptor;
        watchSignals();
    }
    if (::fallocate(descriptor, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(start + allocated),
                    static_cast<off_t>(target - allocated)) != 0) {
        // Refused (no support, no room), perhaps after the file system took
        // part of the space: all of it is given back, and writing goes on
        // without.
        giveBack(descriptor);
        active = false;
        return;
    }
    allocated = target;
}

void FileSpace::release() {
    if (!taken) return;
    if (descriptor >= 0) giveBack(descriptor);
    for (volatile std::sig_atomic_t& slot : openFiles) {
        if (slot == descriptor) slot = -1;
    }
    taken = false;
    allocated = 0;
    active = false;
}

void FileSpace::releaseOnExit() { giveBackAll(); }

}  // namespace korvex
