// The signals that end a run: the handler that stops the writes to the
// output files, gives back their space ahead and lets the signal act.

#include "platform/termination_guard.h"

#include <cerrno>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvex {

namespace {

// Gates open on all threads, and on this one; whether a terminating signal
// is being handled, and whether a thread has taken it on.
std::atomic<int> gatesOpen{0};
thread_local int gatesHere = 0;
std::atomic<bool> halting{false};
std::atomic<bool> claimed{false};

WrittenEnd watched[2];

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

[[noreturn]] void waitForTheEnd() {
    for (;;) ::pause();
}

void onTerminationSignal(int signal) {
    const int saved = errno;
    // This thread's own gates belong to a call the signal interrupted, which
    // never resumes: they are not waited for.
    const int own = gatesHere;
    if (claimed.exchange(true)) {
        // Another thread handles a termination already and ends the process.
        gatesOpen.fetch_sub(own);
        gatesHere = 0;
        waitForTheEnd();
    }
    halting.store(true);
    while (gatesOpen.load() != own) ::sched_yield();
    for (const WrittenEnd& file : watched) giveBack(file);
    errno = saved;

    // Then the signal's own action: the default, raised again and let
    // through once this handler's mask no longer holds it back.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    ::raise(signal);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    waitForTheEnd();
}

}  // namespace

void installTerminationGuard() {
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    action.sa_flags = SA_RESTART;
    // One termination at a time on a thread: the others wait behind it.
    sigemptyset(&action.sa_mask);
    for (int signal : kTerminatingSignals) sigaddset(&action.sa_mask, signal);
    for (int signal : kTerminatingSignals) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        ::sigaction(signal, &action, nullptr);
    }
}

WriteGate::WriteGate() {
    // Opened before the halt is looked at, as the handler sets the halt
    // before it counts the gates: one of the two sees the other.
    gatesOpen.fetch_add(1);
    ++gatesHere;
    if (halting.load()) {
        --gatesHere;
        gatesOpen.fetch_sub(1);
        waitForTheEnd();
    }
}

WriteGate::~WriteGate() {
    --gatesHere;
    gatesOpen.fetch_sub(1);
}

WrittenEnd* watchFile(int descriptor) {
    for (WrittenEnd& slot : watched) {
        int none = -1;
        if (slot.descriptor.load() != -1) continue;
        slot.end.store(-1);
        slot.pending.store(-1);
        slot.shared.store(false);
        if (slot.descriptor.compare_exchange_strong(none, descriptor)) return &slot;
    }
    return nullptr;
}

void unwatchFile(WrittenEnd* slot) {
    if (slot != nullptr) slot->descriptor.store(-1);
}

void giveBack(const WrittenEnd& file) {
    const int fd = file.descriptor.load();
    if (fd < 0 || file.shared.load()) return;
    struct stat info {};
    if (::fstat(fd, &info) != 0) return;
    const std::int64_t size = info.st_size;
    if (size != file.end.load() && size != file.pending.load()) return;
    // Nothing is lost where the cut fails: the bytes written stand.
    if (::ftruncate(fd, info.st_size) != 0) return;
}

}  // namespace korvex
