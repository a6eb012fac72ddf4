"""The one failure the commands report."""


class TableError(Exception):
    """A table cannot be read or written out: the message says why. Where
    korvex said why, its diagnostics are in .korvex, as it wrote them (CR LF
    and all)."""

    def __init__(self, message, korvex=b""):
        super().__init__(message, korvex)
        self.korvex = korvex

    def __str__(self):
        return self.args[0]


_CONTROLS = {c: "\\x%02x" % c for c in list(range(0x20)) + [0x7f]}
_CONTROLS.update({ord("\n"): "\\n", ord("\r"): "\\r", ord("\t"): "\\t"})


def one_line(text):
    """A message as one line: the control characters of the names in it
    (a line feed in a file's name) written as escapes."""
    return text.translate(_CONTROLS)
