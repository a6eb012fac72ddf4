// The signals that end a run: the handler that stops the writes to the
// output files, gives back their space ahead and lets the signal act.

#include "platform/termination_guard.h"

#include <cerrno>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvex {

namespace {

// The gates open on each thread, one slot a thread, so that a gate opens
// and closes in one atomic step on its own thread's slot: a signal that
// lands in the middle of either finds the count whole. A thread takes a
// slot at its first gate and gives it back when it ends. Whether a
// terminating signal is being handled, and whether a thread has taken it on.
constexpr int kSlots = 64;
std::atomic<int> gatesOpen[kSlots];
std::atomic<bool> slotTaken[kSlots];
thread_local int ownSlot = -1;
std::atomic<bool> halting{false};
std::atomic<bool> claimed{false};

WrittenEnd watched[2];

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

std::atomic<int>& slotOfThisThread() {
    if (ownSlot < 0) {
        // The last slot is shared where more threads than slots write at
        // once; this program has at most three.
        int slot = 0;
        while (slot < kSlots - 1 && slotTaken[slot].exchange(true)) ++slot;
        ownSlot = slot;
    }
    return gatesOpen[ownSlot];
}

[[noreturn]] void waitForTheEnd() {
    for (;;) ::pause();
}

// Whether a thread other than the one with slot own has a gate open.
bool othersOpen(int own) {
    for (int slot = 0; slot < kSlots; ++slot) {
        if (slot != own && gatesOpen[slot].load() != 0) return true;
    }
    return false;
}

void onTerminationSignal(int signal) {
    const int saved = errno;
    // This thread's own gates belong to a call the signal interrupted, which
    // never resumes: they are not waited for.
    const int own = ownSlot;
    if (claimed.exchange(true)) {
        // Another thread handles a termination already and ends the process.
        if (own >= 0) gatesOpen[own].store(0);
        waitForTheEnd();
    }
    halting.store(true);
    while (othersOpen(own)) ::sched_yield();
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
    std::atomic<int>& open = slotOfThisThread();
    open.fetch_add(1);
    if (halting.load()) {
        open.fetch_sub(1);
        waitForTheEnd();
    }
}

WriteGate::~WriteGate() { gatesOpen[ownSlot].fetch_sub(1); }

void endWritingThread() {
    if (ownSlot >= 0 && ownSlot < kSlots - 1) slotTaken[ownSlot].store(false);
    ownSlot = -1;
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
    // Another writer that shares the file and writes between the look at
    // its size and the cut is not seen; one that wrote before is.
    if (size != file.end.load() && size != file.pending.load()) return;
    // Nothing is lost where the cut fails: the bytes written stand.
    if (::ftruncate(fd, info.st_size) != 0) return;
}

}  // namespace korvex
