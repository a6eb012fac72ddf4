"""korvex-xlsx TABLE... OUT.xlsx: the tables as a workbook for spreadsheets,
one sheet for each, named after its file (or --name), with a header row of
the field names. Character cells are text ("009" stays 009), Numeric and
Float cells numbers, Date cells dates (text yyyy-mm-dd before 1900-01-01,
the spreadsheet's first date), Logical cells booleans, missing values empty
cells; deleted records are left out. The workbook is written a block of
rows at a time (XlsxWriter's constant-memory mode) beside its name, and
takes that name when it is whole.
"""
import datetime
import math
import re

from korvex_recipes import command, guard, korvex, names, output, stopping
from korvex_recipes.errors import TableError
from korvex_recipes.scratch import Scratch
from korvex_recipes.table import Table

PROGRAM = "korvex-xlsx"
# A sheet holds 1,048,576 rows: the header and this many records.
ROW_LIMIT = 1048575
_FIRST_DATE = "1900-01-01"
_EPOCH = datetime.date(1899, 12, 31)
# The spreadsheet's day numbers count a 29 February 1900 that never was:
# from 1 March 1900 on, one more.
_LEAP_DAY = "1900-03-01"
_RECORD_COUNT_OFFSET = 4


def _records_past_limit(table):
    """How many records korvex lists of the table, deleted ones left out,
    where that is more than a sheet holds; else None. The header's count
    settles it where it is within the sheet's rows, since the listing gives
    no more; else a listing that writes one line for each record counts."""
    with open(table.file, "rb") as f:
        header = f.read(_RECORD_COUNT_OFFSET + 4)
    if len(header) == _RECORD_COUNT_OFFSET + 4 and int.from_bytes(header[_RECORD_COUNT_OFFSET:], "little") <= ROW_LIMIT:
        return None
    def count(stdout):
        return sum(block.count(b"\n") for block in iter(lambda: stopping.read(stdout, 1 << 20), b""))
    lines = korvex.read(["/d", "/m", "-", "//", table.structure.name], table.structure.folder, count)
    return lines if lines > ROW_LIMIT else None


class _DayNumbers(dict):
    """The spreadsheet's day number of each ISO date from 1900-01-01 on."""

    def __missing__(self, text):
        day = (datetime.date.fromisoformat(text) - _EPOCH).days + (text >= _LEAP_DAY)
        self[text] = day
        return day


# A text's characters that the sheet's XML cannot hold as they are:
# control characters become _xHHHH_, and a text that reads as such an
# escape has its _ escaped (_x005F_), as Excel reads them; & < > are XML's.
_ESCAPED = re.compile(r"_x[0-9a-fA-F]{4}_|[\x00-\x08\x0b-\x1f\ufffe\uffff&<>]")
_XML = {"&": "&amp;", "<": "&lt;", ">": "&gt;"}


def _escape(match):
    text = match.group()
    if len(text) > 1:
        return "_x005F" + text
    return _XML.get(text) or "_x%04X_" % ord(text)


def _column_name(column):
    name = ""
    column += 1
    while column:
        column, rest = divmod(column - 1, 26)
        name = chr(ord("A") + rest) + name
    return name


def _cell_makers(kinds, date_style):
    """For each column of these kinds (C, N, F, D or L), the function that
    makes the XML of a cell of row r (from 1) with a value (never None), or
    "" for an empty cell."""
    days = _DayNumbers()
    makers = []
    for column, kind in enumerate(kinds):
        ref = _column_name(column)

        def text(r, value, ref=ref):
            # An empty text is an empty cell, as a missing value is.
            if not value:
                return ""
            value = _ESCAPED.sub(_escape, value)
            space = ' xml:space="preserve"' if value[0].isspace() or value[-1].isspace() else ""
            return '<c r="%s%d" t="inlineStr"><is><t%s>%s</t></is></c>' % (ref, r, space, value)

        def number(r, value, ref=ref, text=text):
            if isinstance(value, float) and not math.isfinite(value):
                return text(r, repr(value))
            return '<c r="%s%d"><v>%r</v></c>' % (ref, r, value)

        def date(r, value, ref=ref, text=text):
            if value < _FIRST_DATE:
                return text(r, value)
            return '<c r="%s%d" s="%d"><v>%d</v></c>' % (ref, r, date_style, days[value])

        def logical(r, value, ref=ref):
            return '<c r="%s%d" t="b"><v>%d</v></c>' % (ref, r, value)
        makers.append({"C": text, "N": number, "F": number, "D": date, "L": logical}[kind])
    return makers


def _row_sheet(worksheet):
    class RowSheet(worksheet):
        """A worksheet in constant-memory mode that takes its rows whole:
        each block of rows becomes its XML in one step, which XlsxWriter
        then puts in the workbook as it puts the rows it writes itself.
        XlsxWriter's cell by cell writing takes longer than the rest of
        the run."""

        def write_rows(self, first, rows, width):
            """rows: the XML of each row's cells, the first of them row
            first (from 0), each row width cells wide."""
            if not rows:
                return
            self.fh.write("".join('<row r="%d">%s</row>' % (first + 1 + n, cells) for n, cells in enumerate(rows)))
            self._check_dimensions(first, 0)
            self._check_dimensions(first + len(rows) - 1, width - 1)
            self.previous_row = first + len(rows)
    return RowSheet


def write_sheet(workbook, name, table, sheet_class):
    sheet = workbook.add_worksheet(name, worksheet_class=sheet_class)
    # The style's number in the workbook, which the date cells name; XlsxWriter
    # gives it the same way for the cells it writes itself.
    date_style = workbook.add_format({"num_format": "yyyy-mm-dd"})._get_xf_index()
    width = len(table.fields)
    header = _cell_makers("C" * width, date_style)
    sheet.write_rows(0, ["".join(make(1, n) for make, n in zip(header, table.names))], width)
    makers = _cell_makers([f.kind for f in table.fields], date_style)
    row = 1
    for columns in table.blocks():
        # The cells column by column, then the rows of the block.
        cells = [[make(r, v) if v is not None else "" for r, v in enumerate(column, row + 1)]
                 for make, column in zip(makers, columns)]
        rows = ["".join(pieces) for pieces in zip(*cells)]
        sheet.write_rows(row, rows, width)
        row += len(rows)


def run(args):
    try:
        import xlsxwriter
    except ImportError:
        raise TableError("the workbook needs XlsxWriter (python3-xlsxwriter), which Python does not find") from None
    tables = [Table(path, args.encoding, PROGRAM) for path in args.tables]
    guard.refuse_table_as_output(args.output, [t.file for t in tables])
    named = [(t.file, names.sheet_name(args.name if args.name is not None else names.file_stem(t.file)))
             for t in tables]
    names.refuse_clashes(named, names.sheet_key, "sheet")
    for table in tables:
        records = _records_past_limit(table)
        if records is not None:
            raise TableError("%s has %d records, more than a sheet's %d rows hold: take korvex-csv or "
                             "korvex-sqlite for it" % (table.file, records, ROW_LIMIT))
    with Scratch(args.output) as scratch:
        try:
            # XlsxWriter keeps each sheet's rows in a file of its own until
            # the workbook is put together: in the run's scratch directory.
            with output.written(args.output, scratch, "w+b") as out:
                workbook = xlsxwriter.Workbook(out, {"constant_memory": True, "tmpdir": scratch.path})
                sheet_class = _row_sheet(xlsxwriter.worksheet.Worksheet)
                for table, (_, name) in zip(tables, named):
                    write_sheet(workbook, name, table, sheet_class)
                workbook.close()
        except xlsxwriter.exceptions.XlsxWriterException as e:
            raise TableError("%s: %s" % (args.output, e)) from None
    return 0


def main(argv=None):
    args = command.many_tables(PROGRAM, "dBASE tables as a workbook for spreadsheets, one sheet for each table, "
                                        "named after its file.",
                               "output", "OUT.xlsx", "the workbook, written or replaced", "sheet", argv)
    return command.guarded(PROGRAM, lambda: run(args), args.output)
