"""A file replaced only when the new one is whole."""
import contextlib
import errno
import os
import stat

from korvex_recipes import stopping
from korvex_recipes.errors import TableError
from korvex_recipes.scratch import failure

# The unnamed file in place is linked through its descriptor.
_DESCRIPTORS = "/proc/self/fd"


def new_mode(path):
    """The mode the new file gets: that of the file it replaces, or the one a
    new file gets."""
    try:
        return stat.S_IMODE(os.stat(path).st_mode)
    except FileNotFoundError:
        mask = os.umask(0)
        os.umask(mask)
        return 0o666 & ~mask


def link_descriptor(fd, name):
    """Gives the unnamed file open at fd the name (linkat, following the
    descriptor's link: os.link takes that way only given a folder's
    descriptor)."""
    folder = os.open(_DESCRIPTORS, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.link(str(fd), name, src_dir_fd=folder, follow_symlinks=True)
    finally:
        os.close(folder)


def refuse_unreplaceable(path):
    """Raises TableError where path is a directory, or anything else that is
    no regular file (a device, a FIFO, a socket; /dev/stdout, through its
    link): a new file renamed over it would take its place."""
    try:
        mode = os.stat(path).st_mode
    except OSError:
        return
    if stat.S_ISDIR(mode):
        raise TableError("%s is a directory" % path)
    if not stat.S_ISREG(mode):
        raise TableError("%s is not a regular file" % path)


class Replacement:
    """A new file for path, written unnamed in path's directory (O_TMPFILE)
    where its file system has that, else in the run's scratch directory;
    .fd is its descriptor. commit() gives it path's name, with the mode of
    the file it replaces; until then nothing is at any name but the scratch
    directory's. Raises TableError naming path."""

    def __init__(self, path, scratch):
        self.path = path
        self.scratch = scratch
        self.temporary = None
        refuse_unreplaceable(path)
        with stopping.held():
            try:
                try:
                    if not os.path.isdir(_DESCRIPTORS):
                        raise OSError(errno.EOPNOTSUPP, "no descriptors to link")
                    self.fd = os.open(scratch.directory, os.O_TMPFILE | os.O_RDWR | os.O_CLOEXEC, 0o600)
                except OSError as e:
                    if e.errno in (errno.EACCES, errno.EPERM, errno.EROFS, errno.ENOSPC, errno.EDQUOT):
                        raise
                    self.temporary = os.path.join(scratch.path, "new")
                    self.fd = os.open(self.temporary, os.O_CREAT | os.O_EXCL | os.O_RDWR | os.O_CLOEXEC, 0o600)
            except OSError as e:
                raise failure(path, e) from None

    def commit(self):
        """Puts the new file in place; from then on the run is done."""
        with stopping.held():
            refuse_unreplaceable(self.path)
            try:
                os.fchmod(self.fd, new_mode(self.path))
                if self.temporary is None:
                    self.temporary = os.path.join(self.scratch.path, "new")
                    link_descriptor(self.fd, self.temporary)
                os.replace(self.temporary, self.path)
            except OSError as e:
                raise failure(self.path, e) from None
            stopping.done()

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None


@contextlib.contextmanager
def written(path, scratch, mode="wb"):
    """A binary file object for path's new file: in place once the block
    ends, never where it raises. An OSError becomes a TableError naming
    path."""
    replacement = Replacement(path, scratch)
    try:
        with os.fdopen(replacement.fd, mode, closefd=False) as out:
            yield out
        replacement.commit()
    except OSError as e:
        raise failure(path, e) from None
    finally:
        replacement.close()
