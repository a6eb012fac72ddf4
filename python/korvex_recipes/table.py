"""A dBASE table read through korvex: its fields, and its records a block
at a time, by the rules of values.

The records come from korvex's mask listing, one column at a time for each
block of records, so that memory does not grow with the table. Float fields,
which korvex's tabular listing leaves out, are in the mask as stored, so
every field comes from the one listing of the records and every field's
values are those of the same records.
"""
import codecs
import subprocess
import sys
import tempfile

from korvex_recipes import codepage, korvex, values
from korvex_recipes.errors import TableError, one_line
from korvex_recipes.stream import SEPARATOR, Cells
from korvex_recipes.structure import Structure

# A mask line holds at most 2047 characters; fields beyond are listed by a
# second korvex at the same time, and the records are joined again.
LINE_LIMIT = 2000
# The kind of each field listed: by the type korvex /s names, and Float by
# its letter, since korvex names it Unknown.
_LISTED = {"Character": "C", "Numeric": "N", "Date": "D", "Logical": "L"}
_FLOAT = "F"
_TYPE_NAMES = {"M": "Memo", "I": "Integer", "B": "Double", "Y": "Currency", "T": "DateTime",
               "G": "General", "P": "Picture", "@": "Timestamp", "+": "Autoincrement", "0": "NullFlags"}


class Field:
    def __init__(self, number, name, kind, length, decimals):
        self.number = number      # in the table, from 1
        self.name = name          # unique among the listed fields, case aside
        self.kind = kind          # C, N, F, D or L
        self.length = length      # as listed: a Date's with four-digit years
        self.decimals = decimals


class Table:
    """The table at path, as korvex reads it. Raises TableError. program
    names the command in what it says on standard error."""

    def __init__(self, path, encoding=None, program="korvex"):
        self.program = program
        self.path = path
        self._said = set()
        self.collecting = None  # a worker's messages, for the process that started it
        self.structure = Structure(path)
        self.file = self.structure.file
        self.fields = []
        self.encoding = self._fields(encoding)
        if not self.fields:
            raise TableError("%s has no field of a type the commands read" % self.file)

    def say(self, message):
        """Writes the message on standard error, once."""
        if message not in self._said:
            self._said.add(message)
            if self.collecting is not None:
                self.collecting.append(message)
            else:
                sys.stderr.write("%s: %s\n" % (self.program, one_line(message)))

    def _fields(self, encoding):
        """Makes the listed fields, names the others, and gives the code page
        the text is read in."""
        descriptors = self.structure.descriptors
        fallback = None
        if encoding is None:
            name, why = codepage.codepage(self.file)
            if name is None:
                fallback = "%s names no code page (%s)" % (self.file, why)
                encoding = "latin-1"
            else:
                encoding = name
        try:
            codecs.lookup(encoding)
        except LookupError:
            fallback = "%s: Python does not know the code page %s" % (self.file, encoding)
            encoding = "latin-1"
        names, listed = [], []
        for d in descriptors:
            text = d.name.decode(encoding, "replace") or "FIELD%d" % d.number
            kind = _FLOAT if d.letter == _FLOAT else _LISTED.get(d.kind)
            if kind is None:
                self.say("%s: field %d %s (%s) is left out: the commands do not read its type"
                         % (self.file, d.number, text, _TYPE_NAMES.get(d.letter, "type " + repr(d.letter))))
                continue
            names.append(text)
            listed.append((d.number, kind, d.length if kind != "D" else max(d.length, 10), d.decimals))
        for name, (number, kind, length, decimals) in zip(values.unique(names), listed):
            self.fields.append(Field(number, name, kind, length, decimals))
        # Only Character values are text in the code page: a table without
        # them needs none.
        if fallback is not None and any(f.kind == "C" for f in self.fields):
            self.say(fallback + ": its text is read as latin-1; --encoding NAME names another")
        return encoding

    @property
    def names(self):
        return [f.name for f in self.fields]

    def groups(self):
        """The fields in groups whose mask lines korvex can write."""
        groups, group, width = [], [], 0
        for f in self.fields:
            if group and width + f.length + 1 > LINE_LIMIT:
                groups.append(group)
                group, width = [], 0
            group.append(f)
            width += f.length + 1
        groups.append(group)
        return groups

    def blocks(self):
        """The records not deleted, a block at a time: for each block a list
        of columns, each a list of values in the fields' order."""
        return self.listed_blocks(False)

    def decoder(self):
        """decode(whole, records): the columns of values of a block that
        listed_blocks(True) gave, in any process."""
        cells = Cells(None, len(self.fields), self.encoding, self.file, self.say)
        converters = [values.converter(f.kind, f.decimals) for f in self.fields]

        def decode(whole, records):
            return [convert(column) for convert, column in zip(converters, cells.decode(whole, records))]
        return decode

    def listed_blocks(self, raw):
        """The blocks of records of the one listing: their columns, or,
        where raw (the fields in one group), the listing's bytes of each
        block, cut at a record's end, and its count of records, for
        decoder() to decode."""
        groups = self.groups()
        errs = [tempfile.TemporaryFile() for _ in groups]
        procs = []
        name, folder = self.structure.name, self.structure.folder
        try:
            for group, err in zip(groups, errs):
                mask = "".join("$%d%s" % (f.number, SEPARATOR) for f in group)
                procs.append(korvex.start(["/d", "/l", "/m", mask, "//", name], folder,
                                          stdout=subprocess.PIPE, stderr=err))
            readers = [Cells(p.stdout, len(g), self.encoding, self.file, self.say) for p, g in zip(procs, groups)]
            converters = [values.converter(f.kind, f.decimals) for f in self.fields]
            while raw:
                got = readers[0].records()
                if got is None:
                    break
                yield got
            while not raw:
                first = readers[0].take(None)
                count = len(first[0]) if first else 0
                columns = list(first) if first else []
                for reader in readers[1:]:
                    columns.extend(reader.take(count))
                if count == 0:
                    if any(r.pending() for r in readers):
                        raise TableError("the listings of %s differ in length" % self.file)
                    break
                yield [convert(column) for convert, column in zip(converters, columns)]
        except TableError:
            # A listing cut short by a korvex that failed: korvex says why.
            raise _failure(procs, errs) or sys.exc_info()[1]
        except BaseException:
            # A listing left before its end (a signal, a reader that
            # stopped) ends at once: korvex is killed, not waited for.
            for p in procs:
                p.kill()
            raise
        finally:
            for p in procs:
                p.stdout.close()
                p.wait()
        failed = _failure(procs, errs)
        for err in errs:
            err.close()
        if failed is not None:
            raise failed


def _failure(procs, errs):
    """The TableError of the first of the listings' korvex processes that
    failed, once all have ended; None where none failed."""
    for p in procs:
        p.stdout.close()
        p.wait()
    for p, err in zip(procs, errs):
        if p.returncode != 0:
            err.seek(0)
            return korvex.failure(p.returncode, err.read())
    return None
