"""A file replaced only when the new one is whole."""
import os
import stat
import tempfile

from korvex_recipes.errors import TableError


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


class Replacement:
    """A new file for path, written under a hidden name beside it; commit()
    gives it path's name, with the mode of the file it replaces (or the one
    a new file gets), and discard() removes it where it was not committed."""

    def __init__(self, path, prefix, suffix):
        self.path = path
        directory = os.path.dirname(os.path.abspath(path))
        try:
            self.fd, self.temporary = tempfile.mkstemp(prefix=prefix, suffix=suffix, dir=directory)
        except OSError as e:
            raise OSError(e.errno, e.strerror, path) from None
        self.committed = False

    def commit(self):
        try:
            mode = stat.S_IMODE(os.stat(self.path).st_mode)
        except FileNotFoundError:
            mode = 0o666 & ~_umask()
        os.chmod(self.temporary, mode)
        if os.path.isdir(self.path):
            raise TableError("%s is a directory" % self.path)
        os.replace(self.temporary, self.path)
        self.committed = True

    def discard(self):
        if not self.committed:
            try:
                os.unlink(self.temporary)
            except FileNotFoundError:
                pass
