"""How a run is stopped: SIGINT, SIGTERM, SIGHUP and SIGPIPE end it through
its own clean-up, never in the middle of one.

The first of these signals raises Stopped where the run is; while a step
that must not be cut (a commit, a clean-up) runs, it waits for the step's
end. Once the output is in place the run is done: a signal then changes
nothing, and the run ends with exit status 0. A run stopped before ends by
the same signal, as if it had had no handler, once it has cleaned up.

Python runs a handler in the main thread only, between its own steps: a
signal that comes in a wait's C code just before the wait begins (between
two reads of one buffered read, say) is handled only when the wait ends.
So every wait of the run that may be long (for korvex, for a worker) is
readable()'s: the signal also writes a byte on a pipe of the run's own
(signal.set_wakeup_fd), which ends the wait whenever the signal came.
"""
import contextlib
import os
import select
import signal
import threading

SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE)
# With the timer's, which raises a stop again.
_BLOCKED = SIGNALS + (signal.SIGALRM,)


class Stopped(BaseException):
    """The run was stopped by a signal: .signal is its number."""

    def __init__(self, number):
        super().__init__(number)
        self.signal = number


class _State:
    pending = None    # the first signal that came
    holding = 0       # steps under way that must not be cut
    done = False      # the output is in place
    ending = False    # the process is leaving
    owner = None      # the process that installed the handlers
    ignored = ()      # the signals the run was started with ignored
    wakeup = None     # the pipe's end where a signal writes a byte


# A Stopped raised where Python drops it (a finalizer, a callback) would
# leave the run going: once a signal has come, it is raised again, at these
# seconds, until the run ends.
_AGAIN = 0.05


def _handler(number, frame):
    if _State.pending is None:
        _State.pending = number
        signal.signal(signal.SIGALRM, _again)
        signal.setitimer(signal.ITIMER_REAL, _AGAIN, _AGAIN)
    _again(number, frame)


def _again(number, frame):
    if _State.pending is not None and not _State.holding and not _State.done and not _State.ending:
        raise Stopped(_State.pending)


def install():
    _State.owner = os.getpid()
    if _State.wakeup is None:
        wakeup, woken = os.pipe()
        os.set_blocking(woken, False)
        os.set_blocking(wakeup, False)
        signal.set_wakeup_fd(woken, warn_on_full_buffer=False)
        _State.wakeup = wakeup
    # A signal the run was started with ignored (SIGHUP under nohup, SIGINT
    # in a script's background job) stays ignored, for the run, its workers
    # and korvex. Python ignores SIGPIPE itself, so that one is always
    # taken.
    _State.ignored = tuple(n for n in SIGNALS if n != signal.SIGPIPE and signal.getsignal(n) == signal.SIG_IGN)
    for number in SIGNALS:
        if number not in _State.ignored:
            signal.signal(number, _handler)


def readable(fds):
    """Those of the descriptors that can be read without waiting (bytes, or
    the end), once one can. In the run's main thread a signal that comes
    meanwhile, or just before, stops the run at once (unless a step is
    held); other threads wait for the descriptors only."""
    wakeup = _State.wakeup if owner() and threading.current_thread() is threading.main_thread() else None
    # poll, not select: the frame's module reads in its caller's process,
    # which may hold descriptors past select's 1,024.
    poller = select.poll()
    for fd in list(fds) + ([wakeup] if wakeup is not None else []):
        poller.register(fd, select.POLLIN)
    while True:
        ready = [fd for fd, _ in poller.poll()]
        if wakeup in ready:
            ready.remove(wakeup)
            try:
                while os.read(wakeup, 256):
                    pass
            except BlockingIOError:
                pass
            # The handler has run by now, or runs on this call.
            check()
        if ready:
            return ready


def read(file, count=None):
    """count bytes of the pipe open as file (all of them to its end where
    count is None), fewer only at its end; each wait is readable()'s. The
    reads go to the descriptor, never through the file's buffer."""
    fd = file.fileno()
    chunks, got = [], 0
    while count is None or got < count:
        readable([fd])
        data = os.read(fd, 1 << 20 if count is None else count - got)
        if not data:
            break
        chunks.append(data)
        got += len(data)
    return b"".join(chunks)


def pending():
    """The signal that stopped the run, or None."""
    return None if _State.done else _State.pending


def cutting():
    """A signal came, and the step under way may be cut (a long statement
    of SQLite's: its progress handler); never within a step held."""
    return _State.pending is not None and not _State.holding and not _State.done


def owner():
    """True in the process that runs the command, False in its workers."""
    return _State.owner is None or _State.owner == os.getpid()


@contextlib.contextmanager
def held():
    """A step that no signal cuts: a signal that comes meanwhile stops the
    run when it ends (unless the step put the output in place)."""
    _State.holding += 1
    try:
        yield
    finally:
        _State.holding -= 1
    if not _State.holding:
        check()


def check():
    """Raises Stopped where a signal came."""
    _again(None, None)


def done():
    """The output is in place: from now on no signal stops the run, nor the
    interpreter as it ends, which gives up the handlers."""
    _State.done = True
    if owner():
        signal.setitimer(signal.ITIMER_REAL, 0)
        for number in SIGNALS:
            signal.signal(number, signal.SIG_IGN)


@contextlib.contextmanager
def blocked():
    """No signal is delivered meanwhile (around a fork, so that the child
    never runs this process's handler, or around a thread's start, so that
    they go to the main thread only)."""
    old = signal.pthread_sigmask(signal.SIG_BLOCK, _BLOCKED)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, old)


def in_child():
    """In a child process that does its work and leaves: the signals end it
    at once, as they end a program without handlers (but those the run
    was started with ignored)."""
    for number in SIGNALS:
        if number not in _State.ignored:
            signal.signal(number, signal.SIG_DFL)
    signal.setitimer(signal.ITIMER_REAL, 0)
    signal.signal(signal.SIGALRM, signal.SIG_DFL)
    woken = signal.set_wakeup_fd(-1)
    for fd in (woken, _State.wakeup):
        if fd is not None and fd >= 0:
            os.close(fd)
    _State.wakeup = None
    signal.pthread_sigmask(signal.SIG_UNBLOCK, _BLOCKED)
    _State.owner = -1


def leaving():
    """The process leaves: no signal is raised again."""
    _State.ending = True
    signal.setitimer(signal.ITIMER_REAL, 0)


def end_by(number):
    """Ends the process by the signal, as if it had had no handler."""
    leaving()
    signal.signal(number, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, [number])
    os.kill(os.getpid(), number)
    os._exit(128 + number)
