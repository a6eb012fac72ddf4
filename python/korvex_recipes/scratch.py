"""What a run writes before its output is whole: a directory of its own
beside the output, locked while the run lives. The run removes it on every
way out but SIGKILL; the next run beside it removes one whose run has ended
(its process is gone and its lock free), so that none stays for long."""
import errno
import fcntl
import os
import shutil
import tempfile

from korvex_recipes import stopping
from korvex_recipes.errors import TableError

PREFIX = ".korvex-run-"


def _start_time(pid):
    """When the process began (clock ticks after boot), which tells it from
    a later one of the same number; None where it is gone."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            return f.read().rsplit(b")", 1)[1].split()[19].decode()
    except (OSError, IndexError):
        if not os.path.isdir("/proc/self"):
            try:
                os.kill(pid, 0)
                return "0"
            except ProcessLookupError:
                return None
            except OSError:
                return "0"
        return None


def _ended(name):
    """The run that made this scratch directory has ended."""
    try:
        pid, start = name[len(PREFIX):].split("-")[:2]
        return _start_time(int(pid)) != start
    except ValueError:
        return False


def _sweep(directory):
    """Removes the scratch directories here of runs that have ended."""
    try:
        names = [n for n in os.listdir(directory) if n.startswith(PREFIX)]
    except OSError:
        return
    for name in names:
        path = os.path.join(directory, name)
        if not _ended(name):
            continue
        try:
            fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW)
        except OSError:
            continue
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            shutil.rmtree(path, ignore_errors=True)
        except OSError:
            pass
        finally:
            os.close(fd)


def failure(output, e):
    """The TableError of an OSError met while writing beside output: it
    names output, never a scratch name."""
    return TableError("%s: %s" % (output, e.strerror or os.strerror(e.errno or errno.EIO)))


class Scratch:
    """The run's directory beside output: .path. Raises TableError naming
    output where it cannot be made."""

    def __init__(self, output):
        self.output = output
        self.directory = os.path.dirname(os.path.abspath(output))
        self.path = None
        self.fd = None
        _sweep(self.directory)
        pid = os.getpid()
        with stopping.held():
            try:
                self.path = tempfile.mkdtemp(prefix="%s%d-%s-" % (PREFIX, pid, _start_time(pid) or "0"),
                                             dir=self.directory)
                self.fd = os.open(self.path, os.O_RDONLY | os.O_DIRECTORY)
                fcntl.flock(self.fd, fcntl.LOCK_EX)
            except OSError as e:
                self.remove()
                raise failure(output, e) from None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.remove()

    def remove(self):
        """Removes the directory and all in it; only the run that made it
        does, never a child of its."""
        if not stopping.owner():
            return
        with stopping.held():
            if self.path is not None:
                shutil.rmtree(self.path, ignore_errors=True)
                self.path = None
            if self.fd is not None:
                os.close(self.fd)
                self.fd = None
