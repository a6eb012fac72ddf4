"""The output guard: no command writes on a table. The rules are korvex's
own, for the output it is named."""
import os
import struct

from korvex_recipes.errors import TableError

_TABLE_EXTENSION = ".dbf"
# File header: version (1 byte), date (3), record count (4), header length
# (2), record length (2), reserved (20); the descriptors of 32 bytes each
# follow, ended by 0x0D.
_HEADER_SIZE = 32
_DESCRIPTOR_SIZE = 32
_MIN_HEADER_LENGTH = 33
_DESCRIPTOR_TERMINATOR = 0x0D
_SQLITE_HEADER = b"SQLite format 3\0"


def _opens_as_table(path):
    """The table reader takes the file: a header, its descriptors and their
    terminator where the header's length puts it. A table's first 32 bytes
    hold a NUL all but always; a text file's none, and a text file that
    happens to meet the rest is not taken for a table. Nor is an SQLite
    database, whose header meets it where one byte of its is 0x0D."""
    try:
        with open(path, "rb") as f:
            header = f.read(_HEADER_SIZE)
            if len(header) < _HEADER_SIZE or b"\0" not in header or header.startswith(_SQLITE_HEADER):
                return False
            header_length, record_length = struct.unpack_from("<HH", header, 8)
            if header_length < _MIN_HEADER_LENGTH or record_length == 0:
                return False
            fields = (header_length - _MIN_HEADER_LENGTH) // _DESCRIPTOR_SIZE
            f.seek(_HEADER_SIZE + _DESCRIPTOR_SIZE * fields)
            return f.read(1) == bytes([_DESCRIPTOR_TERMINATOR])
    except OSError:
        return False


def refuse_table_as_output(output, tables):
    """Raises TableError where writing output would write on a table: a
    name that ends in .dbf (any case) or leads there through links, one of
    the tables (a link to it included), or a file that opens as a table.
    A name holding a NUL byte names no file at all."""
    if "\0" in output:
        raise TableError("%r names no file: it holds a NUL byte" % output)
    target = os.path.realpath(output)
    if output.lower().endswith(_TABLE_EXTENSION) or target.lower().endswith(_TABLE_EXTENSION):
        raise TableError("will not write on %s, which is a table" % output)
    if not os.path.exists(output):
        return
    for table in tables:
        if os.path.samefile(output, table):
            raise TableError("will not write on %s, which is a table" % output)
    if os.path.isfile(output) and _opens_as_table(output):
        raise TableError("will not write on %s, which is a table" % output)
