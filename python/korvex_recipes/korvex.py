"""Starting korvex, and the failure of one that did not list."""
import os
import subprocess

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
