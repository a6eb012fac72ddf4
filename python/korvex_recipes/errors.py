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
