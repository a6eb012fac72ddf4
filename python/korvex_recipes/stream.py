"""The mask listing's stream, cut into records and decoded into columns.

The mask puts the byte 0x1A after each value: korvex lists no record that
holds it, so it never stands inside a value, and every record has as many of
them as fields. korvex writes a line feed inside a value, as every other, as
CR LF, and begins every record, the first too, with CR LF.
"""
from korvex_recipes import stopping
from korvex_recipes.errors import TableError

SEPARATOR = "\x1a"
BLOCK = 256 << 10  # the bytes of one read


class Cells:
    """The values of one mask listing of so many fields, decoded, a block of
    records at a time. say(message) tells what the decoding met."""

    def __init__(self, stream, fields, encoding, file, say):
        self.stream = stream
        self.fields = fields
        self.encoding = encoding
        self.file = file
        self.say = say
        self.buffer = b"\r\n"
        self.columns = [[] for _ in range(fields)]
        self.done = False

    def pending(self):
        return len(self.columns[0]) if self.columns else 0

    def _read(self):
        """The next read's complete records, as bytes, and their count: (b"",
        0) where it completed none, None at the end of the listing."""
        data = stopping.read(self.stream, BLOCK)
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

    def decode(self, whole, records):
        """The columns of these complete records."""
        text = whole.decode(self.encoding, "replace")
        if "\ufffd" in text:
            self.say("%s: bytes that %s does not have are read as U+FFFD" % (self.file, self.encoding))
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
        columns = self.decode(*got)
        if self.columns[0]:
            for mine, more in zip(self.columns, columns):
                mine.extend(more)
        else:
            self.columns = columns

    def records(self):
        """The next read's complete records, as bytes, and their count, for
        decode(); None at the end of the listing."""
        while True:
            got = self._read()
            if got is None or got[1]:
                return got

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
