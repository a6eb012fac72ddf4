"""What a run writes before its output is whole: a directory of its own
beside the output, locked while the run lives. The run removes it on every
way out but SIGKILL; the next run beside it removes one whose run has ended
(its process is gone and its lock free), so that none stays for long.

A run that writes into a database there notes it in its directory first.
Killed in its transaction, it leaves the database's journal, which every
writer rolls back but a reader that may not write cannot get past: the
next run, sweeping the directory, opens that database to write, so that
SQLite rolls its journal back."""
import errno
import fcntl
import os
import shutil
import tempfile

from korvex_recipes import stopping
from korvex_recipes.errors import TableError

PREFIX = ".korvex-run-"
# The database a run writes into: its device and inode, then its name in
# the directory.
_NOTE = "database"
# What SQLite leaves beside a database whose writer was killed in a
# transaction: its journal, or its write-ahead log.
_LEFT_BY_A_WRITER = ("-journal", "-wal")
# How long the sweep waits for another connection to let the database go.
_BUSY_SECONDS = 0.5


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


def _noted(directory, path):
    """The database in directory that the run of the scratch directory at
    path noted, if it is still that file: its path, or None."""
    try:
        with open(os.path.join(path, _NOTE), "rb") as f:
            identity, name = f.read().split(b"\n", 1)
        device, inode = (int(n) for n in identity.split())
        name = os.fsdecode(name)
        if not name or "/" in name or name in (".", ".."):
            return None
        database = os.path.join(directory, name)
        now = os.stat(database)
        return database if (now.st_dev, now.st_ino) == (device, inode) else None
    except (OSError, ValueError):
        return None


def _roll_back(database):
    """Opens the database to write, as SQLite rolls back a journal that no
    live transaction holds there; a live one it leaves alone. False where
    another connection kept it busy meanwhile, so that a later sweep tries
    again."""
    # SQLite keeps them beside the file a link leads to.
    real = os.path.realpath(database)
    if not any(os.path.lexists(real + left) for left in _LEFT_BY_A_WRITER):
        return True
    # Only a sweep that finds a database's journal needs these.
    import sqlite3
    import urllib.parse
    try:
        # mode=rw: a database gone meanwhile is not made again.
        db = sqlite3.connect("file:%s?mode=rw" % urllib.parse.quote(os.fsencode(database)), uri=True,
                             timeout=_BUSY_SECONDS, isolation_level=None)
        try:
            db.execute("SELECT count(*) FROM sqlite_master").fetchall()
        finally:
            db.close()
    except sqlite3.OperationalError as e:
        # SQLITE_BUSY: "database is locked".
        return "locked" not in str(e)
    except sqlite3.Error:
        pass
    return True


def _sweep(directory):
    """Removes the scratch directories here of runs that have ended, once
    the journal of the database each wrote into is rolled back."""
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
            database = _noted(directory, path)
            if database is not None and not _roll_back(database):
                continue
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

    def writes_into(self, database):
        """Notes that the run is about to write into the database beside
        output, before it opens it. Raises TableError naming output."""
        with stopping.held():
            try:
                now = os.stat(database)
                with open(os.path.join(self.path, _NOTE), "wb") as f:
                    f.write(b"%d %d\n" % (now.st_dev, now.st_ino) + os.fsencode(os.path.basename(database)))
            except OSError as e:
                raise failure(self.output, e) from None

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
