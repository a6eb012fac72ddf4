"""korvex-csv TABLE OUT.csv: the table as a UTF-8 CSV file for programs, with
a header line and RFC 4180 quoting (CR LF line ends, a value quoted where it
holds a comma, a quote or a line end, its quotes doubled). Numbers are
written as numbers, dates as yyyy-mm-dd, logicals as TRUE or FALSE, missing
values as empty cells; deleted records are left out. The file appears whole
or not at all: it is written unnamed beside its name first.
"""
import csv
import io

from korvex_recipes import command, guard, output, sharing
from korvex_recipes.scratch import Scratch
from korvex_recipes.table import Table

PROGRAM = "korvex-csv"
_LOGICAL = {True: "TRUE", False: "FALSE", None: None}


def run(args):
    table = Table(args.table, args.encoding, PROGRAM)
    guard.refuse_table_as_output(args.output, [table.file])
    logical = [i for i, f in enumerate(table.fields) if f.kind == "L"]

    def make(worker):
        def take(index, columns):
            for i in logical:
                columns[i] = [_LOGICAL[v] for v in columns[i]]
            text = io.StringIO(newline="")
            csv.writer(text, lineterminator="\r\n").writerows(zip(*columns))
            return text.getvalue().encode("utf-8")
        return take, lambda: None

    with Scratch(args.output) as scratch, output.written(args.output, scratch) as out:
        header = io.StringIO(newline="")
        csv.writer(header, lineterminator="\r\n").writerow(table.names)
        out.write(header.getvalue().encode("utf-8"))
        sharing.run_shared(table, make, sharing.shares(table), lambda index, data: out.write(data))
    return 0


def main(argv=None):
    parser = command.parser(PROGRAM, "A dBASE table as a UTF-8 CSV file, for programs "
                                     "(korvex-xlsx writes a workbook for spreadsheets).")
    parser.add_argument("table", metavar="TABLE", help="the table (.dbf is added to a name without an extension)")
    parser.add_argument("output", metavar="OUT.csv", help="the CSV file, written or replaced")
    command.add_encoding(parser)
    args = parser.parse_args(argv)
    return command.guarded(PROGRAM, lambda: run(args), args.output)
