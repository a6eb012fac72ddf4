"""Starting korvex, and the failure of one that did not list."""
import os
import subprocess
import tempfile

from korvex_recipes import children
from korvex_recipes.errors import TableError

BANNER = b"KORVEX  Version"


def start(args, cwd=None, **kwargs):
    """korvex with these arguments, from the PATH, under the C locale (its
    dates then run month, day, year). It ends with this process."""
    env = dict(os.environ, LC_ALL="C")
    try:
        return subprocess.Popen(["korvex"] + args, env=env, cwd=cwd or None, preexec_fn=children.preexec(),
                                **kwargs)
    except FileNotFoundError:
        raise TableError("korvex is not on the PATH") from None


def failure(returncode, err):
    """The TableError of a korvex that failed: its diagnostics, its banner
    left out."""
    lines = err.splitlines(keepends=True)
    own = b"".join(line for line in lines if not line.startswith(BANNER))
    text = own.decode("latin-1").strip() or "korvex ended with exit status %d" % returncode
    return TableError(text, own)


def read(args, cwd, consume):
    """What consume(stdout) makes of the output of korvex with these
    arguments. A korvex that fails raises its TableError; one whose reading
    is cut short is ended."""
    with tempfile.TemporaryFile() as err:
        p = start(args, cwd, stdout=subprocess.PIPE, stderr=err)
        try:
            result = consume(p.stdout)
        except BaseException:
            p.kill()
            raise
        finally:
            p.stdout.close()
            p.wait()
        if p.returncode != 0:
            err.seek(0)
            raise failure(p.returncode, err.read())
    return result
