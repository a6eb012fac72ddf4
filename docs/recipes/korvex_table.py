"""A dBASE table read through korvex, by the rules that korvex-sqlite,
korvex-csv and korvex_frame.py share: this module owns them.

- Character: decoded from the table's code page (korvex-codepage, or the
  encoding the caller names), trailing blanks cut, leading blanks and
  digits kept ("009" stays text). korvex ends a value at its first NUL.
- Numeric: an int where the field has no decimals (and the value is a whole
  number within 64 bits), else a float; None for blanks and asterisks.
- Date: "yyyy-mm-dd"; None for blanks, zeros or no real date.
- Logical: True or False; None for "?", a blank or anything else.
- Deleted records are left out; TABs and line feeds inside values arrive
  whole; duplicate names are made unique (NAME, NAME_2, case aside).
- Fields that the listing leaves out (Memo, Float and the others) are named
  once each on standard error, and so is a code page taken for want of one.

The records come from korvex's mask listing, one column at a time for each
block of records, so that memory does not grow with the table. The mask
puts the byte 0x1A after each value: korvex lists no record that holds it,
so it never stands inside a value, and every record has as many of them as
fields. korvex writes a line feed inside a value, as every other, as CR LF.
"""
import codecs
import datetime
import importlib.machinery
import importlib.util
import os
import pickle
import subprocess
import sys
import tempfile

_HERE = os.path.dirname(os.path.realpath(__file__))


def _load_codepages():
    loader = importlib.machinery.SourceFileLoader("korvex_codepage", os.path.join(_HERE, "korvex-codepage"))
    spec = importlib.util.spec_from_loader("korvex_codepage", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


codepages = _load_codepages()

SEPARATOR = "\x1a"
# A mask line holds at most 2047 characters; fields beyond are listed by a
# second korvex at the same time, and the records are joined again.
_LINE_LIMIT = 2000
_BLOCK = 1 << 20  # the bytes of one read; KORVEX_RECIPES_BLOCK names another, for tests
_DESCRIPTOR = 32
_LISTED = {"Character": "C", "Numeric": "N", "Date": "D", "Logical": "L"}
_TYPE_NAMES = {"M": "Memo", "F": "Float", "I": "Integer", "B": "Double", "Y": "Currency", "T": "DateTime",
               "G": "General", "P": "Picture", "@": "Timestamp", "+": "Autoincrement", "0": "NullFlags"}
_INT64 = 1 << 63
_NAME_LIMIT = 75  # 79, less the .dbf korvex may add
_NUMBER_CHARS = str.maketrans("", "", " 0123456789.+-")
_LOGICAL = {"T": True, "t": True, "Y": True, "y": True, "F": False, "f": False, "N": False, "n": False}


class TableError(Exception):
    """The table cannot be read: the message says why. Where korvex said
    why, its diagnostics are in .korvex, as it wrote them (CR LF and all)."""

    def __init__(self, message, korvex=b""):
        super().__init__(message, korvex)
        self.korvex = korvex

    def __str__(self):
        return self.args[0]


def refuse_table_as_output(table, output):
    """Raises TableError where the output would be written on a table: the
    table itself, a link to it, or any name that ends in .dbf."""
    if output.lower().endswith(".dbf") or (os.path.exists(output) and os.path.samefile(output, table.file)):
        raise TableError("will not write on %s, which is a table" % output)


class Field:
    def __init__(self, number, name, kind, length, decimals, letter):
        self.number = number      # in the table, from 1
        self.name = name          # unique among the listed fields
        self.kind = kind          # C, N, D or L
        self.length = length
        self.decimals = decimals
        self.letter = letter      # the type letter the table stores


def _korvex(args, cwd=None, **kwargs):
    env = dict(os.environ, LC_ALL="C")
    try:
        return subprocess.Popen(["korvex"] + args, env=env, cwd=cwd or None, **kwargs)
    except FileNotFoundError:
        raise TableError("korvex is not on the PATH") from None


def _korvex_failed(returncode, err):
    """The TableError of a korvex that failed: its diagnostics, its banner
    left out."""
    lines = err.splitlines(keepends=True)
    own = b"".join(line for line in lines if not line.startswith(b"KORVEX  Version"))
    text = own.decode("latin-1").strip() or "korvex ended with exit status %d" % returncode
    return TableError(text, own)


def parse_number(text, decimals):
    value = text.strip(" ")
    if not value or value.strip("*") == "":
        return None
    if value.translate(_NUMBER_CHARS):
        return None
    if decimals == 0:
        try:
            whole = int(value)
            if -_INT64 <= whole < _INT64:
                return whole
        except ValueError:
            pass
    try:
        return float(value)
    except ValueError:
        return None


def parse_date(text):
    """An ISO date from the listing's C-locale value with four-digit years
    (mm/dd/yyyy, which korvex made from the stored yyyymmdd), or from the
    stored text where korvex left it as stored."""
    if len(text) == 10 and text[2] == "/" and text[5] == "/":
        text = text[6:10] + text[0:2] + text[3:5]
    text = text.strip(" ")
    if len(text) != 8 or not text.isdigit() or not text.isascii():
        return None
    try:
        return datetime.date(int(text[0:4]), int(text[4:6]), int(text[6:8])).isoformat()
    except ValueError:
        return None


class _DateCache(dict):
    def __missing__(self, text):
        value = self[text] = parse_date(text)
        return value


def _unique(names):
    seen = set()
    out = []
    for name in names:
        candidate, n = name, 1
        while candidate.casefold() in seen:
            n += 1
            candidate = "%s_%d" % (name, n)
        seen.add(candidate.casefold())
        out.append(candidate)
    return out


class Table:
    """The table at path, as korvex reads it. Raises TableError."""

    def __init__(self, path, encoding=None, program="korvex"):
        self.program = program
        self.path = path
        self._say_once = set()
        self.collecting = None  # a worker's messages, for the process that started it
        # korvex takes names of at most 79 characters: a longer path is
        # named from its own folder.
        self._folder, self._name = "", path
        if len(os.fsencode(path)) > _NAME_LIMIT:
            self._folder, self._name = os.path.split(path)
        structure = self._structure(path)
        self.file = structure[0]
        self._read_descriptors(structure[1])
        self.encoding = self._encoding(encoding)
        if not self.fields:
            raise TableError("%s has no field that korvex lists" % self.file)

    def say(self, message):
        if message not in self._say_once:
            self._say_once.add(message)
            if self.collecting is not None:
                self.collecting.append(message)
            else:
                sys.stderr.write("%s: %s\n" % (self.program, message))

    def run_shared(self, work):
        """work(worker, workers) in each of shares() processes, the table's
        blocks shared among them (shared_blocks); their results in a list.
        What the workers would say goes through this process, said once; the
        first failure of a worker is raised here, after all have ended."""
        workers = self.shares()
        if workers == 1:
            return [work(0, 1)]
        sys.stdout.flush()
        sys.stderr.flush()
        children = []
        for worker in range(workers):
            read_end, write_end = os.pipe()
            pid = os.fork()
            if pid == 0:
                os.close(read_end)
                self.collecting = []
                try:
                    outcome = (True, work(worker, workers))
                except BaseException as e:  # noqa: B902 -- handed to the parent whatever it is
                    outcome = (False, e if isinstance(e, TableError) else TableError("%s: %s" % (type(e).__name__, e)))
                with os.fdopen(write_end, "wb") as f:
                    f.write(pickle.dumps(outcome + (self.collecting,)))
                os._exit(0)
            os.close(write_end)
            children.append((pid, read_end))
        outcomes = []
        for pid, read_end in children:
            with os.fdopen(read_end, "rb") as f:
                data = f.read()
            os.waitpid(pid, 0)
            outcomes.append(pickle.loads(data) if data else (False, TableError("a worker ended early"), []))
        for _, _, said in outcomes:
            for message in said:
                self.say(message)
        for ok, value, _ in outcomes:
            if not ok:
                raise value
        return [value for _, value, _ in outcomes]

    def _structure(self, path):
        with tempfile.TemporaryFile() as err:
            p = _korvex(["/s", "//", self._name], self._folder, stdout=subprocess.PIPE, stderr=err)
            out = p.stdout.read()
            p.wait()
            err.seek(0)
            if p.returncode != 0:
                raise _korvex_failed(p.returncode, err.read())
        lines = out.split(b"\r\n")
        head = lines[0]
        if not head.startswith(b"Structure of ") or not head.endswith(b":"):
            raise TableError("korvex /s wrote no structure for %s" % path)
        rows = []
        for line in lines[4:]:
            if not line:
                continue
            number, rest = line.split(b"\t", 1)
            name, kind = rest.rsplit(b"\t", 1)
            rows.append((int(number), name.rstrip(b" "), kind.split()[0].decode("ascii")))
        return os.path.join(self._folder, os.fsdecode(head[len(b"Structure of "):-1])), rows

    def _read_descriptors(self, rows):
        with open(self.file, "rb") as f:
            header = f.read(_DESCRIPTOR * (len(rows) + 1))
        self._raw = []
        for number, name, kind in rows:
            d = header[_DESCRIPTOR * number:_DESCRIPTOR * (number + 1)]
            letter = chr(d[11]) if len(d) == _DESCRIPTOR else "?"
            length = d[16] if len(d) == _DESCRIPTOR else 0
            decimals = d[17] if len(d) == _DESCRIPTOR else 0
            self._raw.append((number, name, kind, length, decimals, letter))
        self.fields = []

    def _encoding(self, encoding):
        fallback = None
        if encoding is None:
            name, why = codepages.codepage(self.file)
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
        for number, name, kind, length, decimals, letter in self._raw:
            text = name.decode(encoding, "replace") or "FIELD%d" % number
            if kind not in _LISTED:
                self.say("%s: field %d %s (%s) is left out: korvex does not list its type"
                         % (self.file, number, text, _TYPE_NAMES.get(letter, "type " + repr(letter))))
                continue
            names.append(text)
            # A Date's listed width: 10 with four-digit years, or as stored.
            listed.append((number, _LISTED[kind], length if _LISTED[kind] != "D" else max(length, 10), decimals,
                           letter))
        for name, (number, kind, length, decimals, letter) in zip(_unique(names), listed):
            self.fields.append(Field(number, name, kind, length, decimals, letter))
        if fallback is not None and self.fields:
            self.say(fallback + ": its text is read as latin-1; --encoding NAME names another")
        return encoding

    @property
    def names(self):
        return [f.name for f in self.fields]

    def _groups(self):
        groups, group, width = [], [], 0
        for f in self.fields:
            if group and width + f.length + 1 > _LINE_LIMIT:
                groups.append(group)
                group, width = [], 0
            group.append(f)
            width += f.length + 1
        groups.append(group)
        return groups

    def blocks(self):
        """The records not deleted, a block at a time: for each block a list
        of columns, each a list of values in the fields' order."""
        for _, columns in self._blocks(None):
            yield columns

    def shares(self):
        """How many workers share the table's blocks: one where it is small,
        its records wider than a mask line, or the machine has one processor.
        KORVEX_RECIPES_WORKERS names the number instead."""
        if os.environ.get("KORVEX_RECIPES_WORKERS"):
            wanted = int(os.environ["KORVEX_RECIPES_WORKERS"])
        else:
            wanted = min(4, os.cpu_count() or 1) if os.path.getsize(self.file) >= 8 * _BLOCK else 1
        return wanted if len(self._groups()) == 1 else 1

    def shared_blocks(self, worker, workers):
        """(index, columns) of the blocks that fall to this worker of so many;
        the indexes put all the workers' blocks in the table's order."""
        return self._blocks((worker, workers) if workers > 1 else None)

    def _blocks(self, share):
        groups = self._groups()
        errs = [tempfile.TemporaryFile() for _ in groups]
        procs = []
        try:
            for group, err in zip(groups, errs):
                mask = "".join("$%d%s" % (f.number, SEPARATOR) for f in group)
                procs.append(_korvex(["/d", "/l", "/m", mask, "//", self._name], self._folder,
                                     stdout=subprocess.PIPE, stderr=err))
            readers = [_Cells(p.stdout, len(g), self.encoding, self) for p, g in zip(procs, groups)]
            converters = [self._converter(f) for f in self.fields]
            if share is not None:
                worker, workers = share
                for index, columns in readers[0].reads(lambda i: i % workers == worker):
                    yield index, [convert(column) for convert, column in zip(converters, columns)]
            index = 0
            while share is None:
                first = readers[0].take(None)
                count = len(first[0]) if first else 0
                columns = list(first) if first else []
                for reader in readers[1:]:
                    more = reader.take(count)
                    columns.extend(more)
                if count == 0:
                    if any(r.pending() for r in readers):
                        raise TableError("the listings of %s differ in length" % self.file)
                    break
                yield index, [convert(column) for convert, column in zip(converters, columns)]
                index += 1
        finally:
            for p in procs:
                p.stdout.close()
                p.wait()
        for p, err in zip(procs, errs):
            err.seek(0)
            text = err.read()
            err.close()
            if p.returncode != 0:
                raise _korvex_failed(p.returncode, text)

    def _converter(self, field):
        if field.kind == "C":
            return lambda column: [c.rstrip(" ") for c in column]
        if field.kind == "L":
            return lambda column: list(map(_LOGICAL.get, column))
        if field.kind == "D":
            return lambda column, date=_DateCache().__getitem__: list(map(date, column))
        decimals = field.decimals

        def numbers(column):
            # The common case in one step: digits, signs and points only, and
            # every value a number of the field's kind.
            if not "".join(column).translate(_NUMBER_CHARS):
                try:
                    values = list(map(int if decimals == 0 else float, column))
                    if decimals != 0 or not values or (-_INT64 <= min(values) and max(values) < _INT64):
                        return values
                except ValueError:
                    pass
            return [parse_number(c, decimals) for c in column]
        return numbers


class _Cells:
    """The values of one mask listing, decoded, a block of records at a time."""

    def __init__(self, stream, fields, encoding, table):
        self.table = table
        self.stream = stream
        self.fields = fields
        self.encoding = encoding
        self.buffer = b"\r\n"   # every record, the first too, begins with CR LF
        self.block = int(os.environ.get("KORVEX_RECIPES_BLOCK", _BLOCK))
        self.columns = [[] for _ in range(fields)]
        self.done = False

    def pending(self):
        return len(self.columns[0]) if self.columns else 0

    def _read(self):
        """The next read's complete records, as bytes, and their count: (b"",
        0) where it completed none, None at the end of the listing."""
        data = self.stream.read(self.block)
        if not data:
            self.done = True
            if self.buffer != b"\r\n":
                raise TableError("the listing ended inside a record")
            return None
        self.buffer += data
        separators = self.buffer.count(b"\x1a")
        records = separators // self.fields
        if records == 0:
            return b"", 0
        end = len(self.buffer)
        for _ in range(separators - records * self.fields + 1):
            end = self.buffer.rindex(b"\x1a", 0, end)
        whole, self.buffer = self.buffer[:end + 1], self.buffer[end + 1:]
        return whole, records

    def _decode(self, whole, records):
        """The columns of these complete records."""
        text = whole.decode(self.encoding, "replace")
        if "\ufffd" in text:
            self.table.say("%s: bytes that %s does not have are read as U+FFFD" % (self.table.file, self.encoding))
        n = self.fields
        if text.count("\r\n") == records:
            # No value holds a line feed: the CR LF before each record goes
            # in one step.
            cells = text.replace("\r\n", "").split(SEPARATOR)
            cells.pop()
        else:
            cells = []
        if len(cells) != records * n:
            cells = text.split(SEPARATOR)
            cells.pop()
            if len(cells) != records * n:
                # A code page of several bytes a character that took a 0x1A
                # into a character: each value decoded by itself.
                cells = [c.decode(self.encoding, "replace") for c in whole.split(b"\x1a")[:-1]]
            cells[0::n] = [c[2:] for c in cells[0::n]]
            cells = [c.replace("\r\n", "\n") for c in cells]
        return [cells[i::n] for i in range(n)]

    def _fill(self):
        got = self._read()
        if got is None or got[1] == 0:
            return
        columns = self._decode(*got)
        if self.columns[0]:
            for mine, more in zip(self.columns, columns):
                mine.extend(more)
        else:
            self.columns = columns

    def reads(self, mine):
        """(index, columns) for each read that completes records and whose
        index mine takes; the others are passed over without being decoded.
        Every worker reads the same bytes in reads of the same size, so the
        indexes name the same records in each."""
        index = 0
        while True:
            got = self._read()
            if got is None:
                return
            if got[1] == 0:
                continue
            if mine(index):
                yield index, self._decode(*got)
            index += 1

    def take(self, count):
        """count records (None: what one read gives), fewer at the end."""
        while not self.done and (self.pending() == 0 if count is None else self.pending() < count):
            self._fill()
        if count is None or count >= self.pending():
            out = self.columns
            self.columns = [[] for _ in range(self.fields)]
            return out
        out = [column[:count] for column in self.columns]
        self.columns = [column[count:] for column in self.columns]
        return out


def main_guard(program, run):
    """Runs run(), turning a TableError into its message and exit 1:
    korvex's own, as it wrote it, where it gave one."""
    try:
        return run()
    except OSError as e:
        name = e.filename if e.filename is not None else ""
        sys.stderr.write("%s: %s%s\n" % (program, "%s: " % name if name else "", e.strerror or e))
        return 1
    except TableError as e:
        sys.stderr.flush()
        if e.korvex:
            sys.stderr.buffer.write(e.korvex)
        else:
            sys.stderr.write("%s: %s\n" % (program, e))
        sys.stderr.flush()
        return 1
