"""The run's child processes end with it: each asks the kernel to kill it
when its parent ends (PR_SET_PDEATHSIG), whatever ends the parent, SIGKILL
included. korvex ends too when its reader leaves, at its next write."""
import ctypes
import os
import signal

_PR_SET_PDEATHSIG = 1
_libc = None


def die_with_parent(parent):
    """In a child of parent, just after the fork: the child is killed when
    parent ends, and at once where parent has ended already."""
    global _libc
    if _libc is None:
        _libc = ctypes.CDLL(None, use_errno=True)
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    if os.getppid() != parent:
        os._exit(1)


def preexec():
    """For subprocess: the function its child runs before it starts the
    program."""
    parent = os.getpid()
    return lambda: die_with_parent(parent)
