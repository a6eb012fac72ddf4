"""A table's fields as korvex /s lists them, with the length, decimal count
and type letter of each from its descriptor."""
import os
import re

from korvex_recipes import korvex, stopping
from korvex_recipes.errors import TableError

# Field descriptor: name (11 bytes, NUL-filled), type letter (1), data
# address (4), length (1), decimal count (1), reserved (14); the first at
# offset 32, after the file header.
DESCRIPTOR_SIZE = 32
TYPE_OFFSET = 11
LENGTH_OFFSET = 16
DECIMALS_OFFSET = 17
# korvex takes names of at most 79 characters, less the .dbf it may add.
NAME_LIMIT = 75


# A row of korvex /s: the field's number, its name padded with blanks (a
# line feed in it written CR LF), its type and its length.
_ROW = re.compile(rb" *([0-9]+)\t(.*?)\t([A-Za-z]+) +[0-9]+\r\n", re.DOTALL)
_HEAD = b"Structure of "
_RULE = b"\r\n---"


class Descriptor:
    def __init__(self, number, name, kind, length, decimals, letter):
        self.number = number      # in the table, from 1
        self.name = name          # the stored bytes, NULs and blanks cut
        self.kind = kind          # the type as korvex /s names it: Character, ..., Unknown
        self.length = length
        self.decimals = decimals
        self.letter = letter      # the type letter the table stores


class Structure:
    """The table at path as korvex opens it. Raises TableError with korvex's
    own message where it cannot.

    file: the table's file as korvex names it (.dbf added where the name has
    no extension); folder and name: where korvex runs and the name it is
    given there, since a path longer than korvex takes is named from its own
    folder."""

    def _file_named(self, path, out):
        """The table's file that korvex /s names in its first line: the name
        given, or with .dbf added; korvex writes a line feed in it as CR
        LF."""
        for name in (self.name, self.name + ".dbf"):
            head = _HEAD + os.fsencode(name).replace(b"\n", b"\r\n") + b":\r\n"
            if out.startswith(head):
                return os.path.join(self.folder, name)
        raise TableError("korvex /s wrote no structure for %s" % path)

    def __init__(self, path):
        self.folder, self.name = "", path
        if len(os.fsencode(path)) > NAME_LIMIT:
            self.folder, self.name = os.path.split(path)
        out = korvex.read(["/s", "//", self.name], self.folder, stopping.read)
        self.file = self._file_named(path, out)
        rows = []
        for match in _ROW.finditer(out, out.find(b"\r\n", out.find(_RULE)) + 2):
            name = match.group(2).rstrip(b" ").replace(b"\r\n", b"\n")
            rows.append((int(match.group(1)), name, match.group(3).decode("ascii")))
        if [number for number, _, _ in rows] != list(range(1, len(rows) + 1)):
            raise TableError("korvex /s wrote no structure korvex-recipes can read for %s" % path)
        with open(self.file, "rb") as f:
            header = f.read(DESCRIPTOR_SIZE * (len(rows) + 1))
        self.descriptors = []
        for number, name, kind in rows:
            d = header[DESCRIPTOR_SIZE * number:DESCRIPTOR_SIZE * (number + 1)]
            whole = len(d) == DESCRIPTOR_SIZE
            self.descriptors.append(Descriptor(number, name, kind, d[LENGTH_OFFSET] if whole else 0,
                                               d[DECIMALS_OFFSET] if whole else 0,
                                               chr(d[TYPE_OFFSET]) if whole else "?"))
