#pragma once

// The signals that end a run, and what happens before they act: every write
// to an output file stops, and the space allocated ahead of each is given
// back.

#include <atomic>
#include <csignal>
#include <cstdint>

namespace korvex {

// The signals whose default action ends the process and that a user, a shell
// or the system sends to end one, or that a write raises (a broken pipe, the
// file-size limit). The faults of a program (SIGSEGV, SIGBUS, SIGILL, SIGFPE)
// keep their default; the bound on the space ahead bounds what they leave.
inline constexpr int kTerminatingSignals[] = {SIGINT,    SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                                              SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPIPE, SIGABRT};

// Installs, once for the run, a handler on each terminating signal that the
// user has not ignored (an ignored one stays ignored). Whichever thread the
// signal arrives on, the handler stops every write to an output file (waits
// for one in flight, and lets none start after it), gives back the space
// ahead of each watched file, then lets the signal act as it would have.
void installTerminationGuard();

// Every system call that changes an output file (a write, an allocation, a
// cut) runs while a WriteGate lives on its thread. Once a terminating signal
// is being handled, no gate opens: the thread waits in the constructor for
// the process to end.
class WriteGate {
public:
    WriteGate();
    ~WriteGate();

    WriteGate(const WriteGate&) = delete;
    WriteGate& operator=(const WriteGate&) = delete;
};

// Gives back the slot of a thread that has opened gates and now ends; a
// thread of the process's that writes calls it last.
void endWritingThread();

// Where an output file's own writes end, for giving back its space ahead
// safely: a cut to the file's size frees what lies past it, and is made only
// while the file still ends where a write of ours ended. Another writer's
// bytes past that point are never cut. The members are read by the signal
// handler, hence lock-free atomics.
struct WrittenEnd {
    std::atomic<int> descriptor{-1};
    std::atomic<std::int64_t> end{-1};      // where our last write ended
    std::atomic<std::int64_t> pending{-1};  // where the write in flight ends, if whole
    std::atomic<bool> shared{false};        // another writer moved the file's offset

    static_assert(std::atomic<std::int64_t>::is_always_lock_free);
};

// The files whose space a terminating signal gives back: at most two at a
// time (the listing's output and standard output). watch() answers the slot,
// or none when both are taken; unwatch() frees it.
WrittenEnd* watchFile(int descriptor);
void unwatchFile(WrittenEnd* slot);

// Cuts the file to its size where it still ends where our writes ended,
// which frees the space past its end and changes no byte. Safe in a signal
// handler. Requires: no write of ours to the file runs.
void giveBack(const WrittenEnd& file);

}  // namespace korvex
