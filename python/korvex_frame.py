"""read_dbf(path, encoding=None): a dBASE table as a pandas DataFrame.

Character fields become text (object), Numeric and Float ones Int64 where
the field has no decimals (float64 where a value is not a whole number) or
float64, Date fields text yyyy-mm-dd, Logical ones boolean; missing values
are <NA>, NaN or None; deleted records are left out. Raises
korvex_frame.TableError with korvex's message for a missing or damaged
table.

Run as a script, python3 -m korvex_frame TABLE prints the frame and its types.
"""
import sys

import numpy
import pandas

from korvex_recipes import command
from korvex_recipes.errors import TableError
from korvex_recipes.table import Table

__all__ = ["read_dbf", "TableError"]


def _array(field, values):
    if field.kind == "C":
        return numpy.array(values, dtype=object)
    if field.kind == "D":
        return numpy.array(values, dtype=object)
    if field.kind == "L":
        return pandas.array(values, dtype="boolean")
    if field.decimals == 0 and all(v is None or isinstance(v, int) for v in values):
        return pandas.array(values, dtype="Int64")
    return numpy.array([numpy.nan if v is None else v for v in values], dtype="float64")


def read_dbf(path, encoding=None):
    table = Table(path, encoding, "korvex_frame")
    parts = [[] for _ in table.fields]
    for columns in table.blocks():
        for field, part, values in zip(table.fields, parts, columns):
            part.append(_array(field, values))
    data = {}
    for field, part in zip(table.fields, parts):
        if not part:
            part = [_array(field, [])]
        if field.kind in ("N", "F") and field.decimals == 0 and any(p.dtype == "float64" for p in part):
            part = [p if isinstance(p, numpy.ndarray) else p.to_numpy(dtype="float64", na_value=numpy.nan)
                    for p in part]
        if len(part) == 1:
            column = part[0]
        elif isinstance(part[0], numpy.ndarray):
            column = numpy.concatenate(part)
        else:
            column = type(part[0])._concat_same_type(part)
        data[field.name] = pandas.Series(column, copy=False)
    return pandas.DataFrame(data, columns=table.names)


def main(argv):
    if len(argv) < 2:
        sys.stderr.write("usage: python3 -m korvex_frame TABLE [ENCODING]\n")
        return 2

    def run():
        frame = read_dbf(argv[1], argv[2] if len(argv) > 2 else None)
        with pandas.option_context("display.max_rows", 20, "display.width", 100):
            print(frame)
            print(frame.dtypes.to_string())
        return 0
    return command.guarded("korvex_frame", run)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
