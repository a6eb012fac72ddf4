"""korvex-xlsx TABLE... OUT.xlsx: the tables as a workbook for spreadsheets,
one sheet for each, named after its file (or --name), with a header row of
the field names. Character cells are text ("009" stays 009), Numeric and
Float cells numbers, Date cells dates (text yyyy-mm-dd before 1900-01-01,
the spreadsheet's first date), Logical cells booleans, missing values empty
cells; deleted records are left out. The workbook is written a row at a
time (XlsxWriter's constant-memory mode) beside its name, and takes that
name when it is whole.
"""
import datetime
import os
import subprocess
import tempfile

from korvex_recipes import command, guard, korvex, names, output
from korvex_recipes.errors import TableError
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


def _listed_records(table):
    """How many records korvex lists, deleted ones left out: the header's
    count where that is within the sheet's rows (the listing gives no more),
    else the records of a listing that writes one line for each."""
    with open(table.file, "rb") as f:
        header = f.read(_RECORD_COUNT_OFFSET + 4)
    if len(header) == _RECORD_COUNT_OFFSET + 4 and int.from_bytes(header[_RECORD_COUNT_OFFSET:], "little") <= ROW_LIMIT:
        return 0
    with tempfile.TemporaryFile() as err:
        p = korvex.start(["/d", "/m", "-", "//", table.structure.name], table.structure.folder,
                         stdout=subprocess.PIPE, stderr=err)
        lines = 0
        for block in iter(lambda: p.stdout.read(1 << 20), b""):
            lines += block.count(b"\n")
        p.stdout.close()
        p.wait()
        if p.returncode != 0:
            err.seek(0)
            raise korvex.failure(p.returncode, err.read())
    return lines


class _DayNumbers(dict):
    """The spreadsheet's day number of each ISO date from 1900-01-01 on."""

    def __missing__(self, text):
        day = (datetime.date.fromisoformat(text) - _EPOCH).days + (text >= _LEAP_DAY)
        self[text] = day
        return day


def _cell_writers(sheet, fields, date_format):
    """For each field, the function that writes a value of it (never None)
    into the sheet."""
    days = _DayNumbers()

    def text(row, column, value):
        # An empty text is an empty cell, as a missing value is.
        if value:
            sheet.write_string(row, column, value)

    def date(row, column, value):
        if value >= _FIRST_DATE:
            sheet.write_number(row, column, days[value], date_format)
        else:
            sheet.write_string(row, column, value)
    return [{"C": text, "N": sheet.write_number, "F": sheet.write_number, "D": date,
             "L": sheet.write_boolean}[f.kind] for f in fields]


def write_sheet(workbook, name, table):
    sheet = workbook.add_worksheet(name)
    header = workbook.add_format({"bold": True})
    date_format = workbook.add_format({"num_format": "yyyy-mm-dd"})
    for column, field_name in enumerate(table.names):
        sheet.write_string(0, column, field_name, header)
    writers = _cell_writers(sheet, table.fields, date_format)
    row = 1
    for columns in table.blocks():
        for values in zip(*columns):
            for column, (write, value) in enumerate(zip(writers, values)):
                if value is not None:
                    write(row, column, value)
            row += 1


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
        records = _listed_records(table)
        if records > ROW_LIMIT:
            raise TableError("%s has %d records, more than a sheet's %d rows hold: take korvex-csv or "
                             "korvex-sqlite for it" % (table.file, records, ROW_LIMIT))
    directory = os.path.dirname(os.path.abspath(args.output))
    replacement = output.Replacement(args.output, ".korvex-xlsx-", ".xlsx")
    try:
        os.close(replacement.fd)
        with tempfile.TemporaryDirectory(prefix=".korvex-xlsx-", dir=directory) as rows:
            workbook = xlsxwriter.Workbook(replacement.temporary, {
                "constant_memory": True, "tmpdir": rows, "nan_inf_to_errors": True,
                "strings_to_numbers": False, "strings_to_formulas": False, "strings_to_urls": False})
            for table, (_, name) in zip(tables, named):
                write_sheet(workbook, name, table)
            workbook.close()
        replacement.commit()
    except xlsxwriter.exceptions.XlsxWriterException as e:
        raise TableError("%s: %s" % (args.output, e)) from None
    finally:
        replacement.discard()
    return 0


def main(argv=None):
    parser = command.parser(PROGRAM, "dBASE tables as a workbook for spreadsheets, one sheet for each table, "
                                     "named after its file.")
    parser.add_argument("tables", nargs="+", metavar="TABLE",
                        help="a table (.dbf is added to a name without an extension)")
    parser.add_argument("output", metavar="OUT.xlsx", help="the workbook, written or replaced")
    parser.add_argument("--name", metavar="NAME", help="the sheet's name, where one table is given")
    command.add_encoding(parser)
    args = parser.parse_args(argv)
    if args.name is not None and len(args.tables) > 1:
        parser.error("--name names the sheet where one table is given")
    return command.guarded(PROGRAM, lambda: run(args))
