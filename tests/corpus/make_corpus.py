#!/usr/bin/env python3
"""Writes the committed tables of the recipes' tests, shaped like the tables
users meet in GIS folders and from census and survey programs:

parcels.dbf (beside it PARCELS.CPG, in capitals, naming CP1252; its language
driver byte 0x57 as GDAL and shapelib write it): codes of digits with
leading zeros, a value that starts with a double quote and one that holds
both quotes, text in code page 1252, a TAB and line feeds inside values, null
dates as GIS programs write them (00000000) and blank ones, a date that is
no real date, 10 and 24 asterisks, blank numbers, Logical values of every
kind, a Float field, a Memo field, two fields named NAME, a value padded
with NULs, deleted records.

places.dbf (places.cpg names UTF-8, language driver byte 0x00): UTF-8 text,
names differing in case only, a number beyond 64 bits, a whole number in a
field with decimals, text that is no number ("1.2.3", "E5").

dos.dbf (language driver byte 0x1B: code page 437): a DOS table.

nocodepage.dbf (language driver byte 0x00, no .cpg): its text is read as
latin-1, and the recipes say so. A record holding the byte 0x1A ends the
data, with a record after it.

nofields.dbf: a table without fields, with records.

memoonly.dbf: a Memo and an Integer field only: nothing the recipes list.

rstats.dbf: numbers in exponent form as R's write.dbf stores them
(" 1.111049E-01"), "-2.5e+3", "1E5" and "12.0" in a field without decimals,
in a table that python3-dbfread reads as well.

floats.dbf (language driver byte 0x00, no .cpg, no Character field): Float
fields as dBASE IV and ArcGIS write them, with and without decimals, in
exponent form, asterisks and blanks; a deleted record, and a record past
the header's count. Dates about the spreadsheet's first day. Nothing is
said about its code page: it has no text.

Polygon.dbf and polygon.dbf: two tables named alike but for case.

codes.dbf: codes with leading zeros, and text a spreadsheet would take for
a number, a boolean, a formula or a link, or a workbook's XML for markup or
an escape.

quote.dbf: a field name holding a double quote.

ansi.dbf (language driver byte 0x57, no .cpg): text in the writer's Windows
code page, 1252.

padded.dbf: numbers written from the left and padded with NULs, as some
GIS programs store them (python3-dbfread refuses them): a value that fills
its field, ones in exponent form, fields of NULs only, and a Float field
padded alike.

wide.dbf: records longer than a mask line holds, listed in two parts.

damaged.dbf: a header whose length runs past the file.
"""
import struct
from pathlib import Path


def table(fields, records, language, count=None, version=0x03):
    """fields: (name bytes, type letter, length, decimals); records: (deleted,
    [bytes, ...]), each value cut or padded with blanks to its field."""
    header_length = 32 + 32 * len(fields) + 1
    record_length = 1 + sum(f[2] for f in fields)
    count = len(records) if count is None else count
    out = bytearray(struct.pack("<B3BIHH17xB2x", version, 124, 5, 17, count, header_length, record_length,
                                language))
    for name, letter, length, decimals in fields:
        out += struct.pack("<11sc4xBB14x", name, letter.encode(), length, decimals)
    out += b"\x0d"
    for deleted, values in records:
        out += b"*" if deleted else b" "
        for (name, letter, length, _), value in zip(fields, values):
            out += value[:length].ljust(length, b" ")
    out += b"\x1a"
    return bytes(out)


def num(text, length):
    return text.rjust(length).encode()


PARCELS_FIELDS = [
    (b"CODE", "C", 5, 0), (b"NAME", "C", 20, 0), (b"AREA", "N", 10, 0), (b"DENSITY", "N", 24, 5),
    (b"SURVEYED", "D", 8, 0), (b"VALID", "L", 1, 0), (b"RATE", "F", 12, 4), (b"NAME", "C", 12, 0),
    (b"REMARK", "M", 10, 0), (b"NOTE", "C", 24, 0),
]
PARCELS_RECORDS = [
    (False, [b"009", b'"Red" pen', num("120", 10), num("3.25000", 24), b"20230105", b"T", num("1.5000", 12),
             b"  leading", b"", b"ask\tfor prices"]),
    (False, [b"00123", b"it's \"quoted\"", b"*" * 10, b"*" * 24, b"00000000", b"F", num("2.0", 12),
             b"C\xf4te d'Ivoire", num("7", 10), b"two\nlines\r\nand CR\r"]),
    (True, [b"00007", b"deleted one", num("5", 10), num("1.0", 24), b"19991231", b"Y", b"", b"gone", b"",
            b"never listed"]),
    (False, [b"0", b"", b" " * 10, b" " * 24, b" " * 8, b"?", b"", b"", b"", b"\nstarts with LF"]),
    (False, [b"01", b"Gr\xfcn\x00\x00\x00\x00", num("-42", 10), num("-0.50000", 24), b"20230230", b" ",
             b"*" * 12, b"Stra\xdfe", b"", b"\xe9t\xe9 \x80 \x81"]),
    (False, [b"12345", b"NA", num("0", 10), num(".5", 24), b"20000229", b"n", num("3", 12), b"null", b"",
             b"x"]),
    (True, [b"99999", b"last deleted", b"", b"", b"", b"", b"", b"", b"", b""]),
]

PLACES_FIELDS = [(b"name", "C", 30, 0), (b"NAME", "C", 10, 0), (b"POP", "N", 22, 0), (b"SHARE", "N", 6, 2),
                 (b"FOUNDED", "D", 8, 0)]
PLACES_RECORDS = [
    (False, ["São Tomé".encode(), "北京".encode(), num("12345678901234567890", 22), num("1.00", 6),
             b"14850101"]),
    (False, ["Åland".encode(), b"x", num("-9223372036854775808", 22), num("12", 6), b"00000000"]),
    (False, [b"\xff\xfe broken", b"", num("9223372036854775807", 22), num("**", 6), b"abcdefgh"]),
    (False, [b"no numbers", b"", num("1.2.3", 22), num("E5", 6), b""]),
]

DOS_FIELDS = [(b"NAME", "C", 12, 0), (b"QTY", "N", 4, 0)]
DOS_RECORDS = [(False, [b"M\x81ller", num("3", 4)]), (False, [b"Stra\xe1e", num("0012", 4)])]

NOCODEPAGE_FIELDS = [(b"NAME", "C", 10, 0), (b"WHEN", "D", 8, 0), (b"OPEN", "L", 1, 0)]
NOCODEPAGE_RECORDS = [(False, [b"caf\xe9", b"20240131", b"Y"]), (False, [b"plain", b"20241301", b" "]),
                      (False, [b"", b"", b"y"]), (False, [b"end\x1a", b"", b""]), (False, [b"past", b"", b""])]


RSTATS_FIELDS = [(b"AREA", "N", 19, 11), (b"PERIMETER", "N", 19, 11), (b"COUNT", "N", 10, 0), (b"CODE", "C", 4, 0)]
RSTATS_RECORDS = [
    (False, [num(" 1.111049E-01", 19), num("2.286000E+00", 19), num("1E5", 10), b"37"]),
    (False, [num("-2.5e+3", 19), num("1.5E-1", 19), num("12.0", 10), b"45"]),
    (False, [num("0.000000E+00", 19), num("3.5E+00", 19), num("1.5E-1", 10), b"51"]),
    (True, [num("9.9E+01", 19), b"", num("7", 10), b"99"]),
    (False, [num("4.0E-02", 19), num("+.5e1", 19), num("-3E2", 10), b"01"]),
    (False, [num("1.0E+00", 19), b"", num("1", 10), b"last"]),
]

FLOATS_FIELDS = [(b"WEIGHT", "F", 20, 10), (b"LENGTH", "F", 12, 0), (b"COUNT", "N", 5, 0), (b"WHEN", "D", 8, 0),
                 (b"OK", "L", 1, 0)]
FLOATS_RECORDS = [
    (False, [num("1.2345678900E+02", 20), num("42", 12), num("1", 5), b"19000101", b"T"]),
    (False, [num("0.5000000000", 20), num("-7.0", 12), num("2", 5), b"19000228", b"F"]),
    (True, [num("9.0", 20), num("9", 12), num("9", 5), b"19991231", b"T"]),
    (False, [b"*" * 20, num("1e3", 12), b"", b"19000301", b" "]),
    (False, [b"", b"", num("4", 5), b"18991231", b"y"]),
    (False, [num("5.5", 20), num("5", 12), num("5", 5), b"20240101", b"T"]),
]

CODES_FIELDS = [(b"FIPS", "C", 5, 0), (b"LOOKS", "C", 12, 0), (b"POP", "N", 8, 0)]
CODES_RECORDS = [
    (False, [b"009", b"1E5", num("100", 8)]),
    (False, [b"00123", b"TRUE", num("0", 8)]),
    (False, [b"0042", b"=1+1", b""]),
    (False, [b"01001", b"http://x.org", num("-5", 8)]),
    (False, [b"0", b"2024-01-05", num("7", 8)]),
    (False, [b"00000", b"<r>x</r>", num("1", 8)]),
    (False, [b"1", b"a & b <c>", num("2", 8)]),
    (False, [b"2", b"_x0041_", num("3", 8)]),
]

PADDED_FIELDS = [(b"ID", "N", 2, 0), (b"AREA", "N", 16, 3), (b"CODE", "C", 4, 0), (b"GROWTH", "N", 5, 2),
                 (b"WEIGHT", "F", 8, 3)]
PADDED_RECORDS = [
    (False, [b"1\x00", b"72527513755.000\x00", b"MX02", b"0.01\x00", b"1.000".ljust(8, b"\x00")]),
    (False, [b"12", b"7225987.769".ljust(16, b"\x00"), b"MX03", b"-0.05", b"-2.5E-01"]),
    (False, [b"\x00\x00", b"\x00" * 16, b"MX04", b"\x00" * 5, b"\x00" * 8]),
    (False, [b"3\x00", b"1.5E+03".ljust(16, b"\x00"), b"MX05", b"0.00\x00", b"7\x00"]),
]


def main():
    here = Path(__file__).parent
    (here / "parcels.dbf").write_bytes(table(PARCELS_FIELDS, PARCELS_RECORDS, 0x57))
    (here / "PARCELS.CPG").write_bytes(b"CP1252\r\n")
    (here / "places.dbf").write_bytes(table(PLACES_FIELDS, PLACES_RECORDS, 0x00))
    (here / "places.cpg").write_bytes(b"UTF-8")
    (here / "dos.dbf").write_bytes(table(DOS_FIELDS, DOS_RECORDS, 0x1B))
    (here / "nocodepage.dbf").write_bytes(table(NOCODEPAGE_FIELDS, NOCODEPAGE_RECORDS, 0x00))
    (here / "nofields.dbf").write_bytes(table([], [(False, []), (True, []), (False, [])], 0x00))
    (here / "memoonly.dbf").write_bytes(table([(b"TEXT", "M", 10, 0), (b"COUNT", "I", 4, 0)],
                                              [(False, [num("1", 10), b"\x01\x00\x00\x00"])], 0x03))
    (here / "rstats.dbf").write_bytes(table(RSTATS_FIELDS, RSTATS_RECORDS, 0x00))
    (here / "floats.dbf").write_bytes(table(FLOATS_FIELDS, FLOATS_RECORDS, 0x00, count=len(FLOATS_RECORDS) - 1))
    (here / "Polygon.dbf").write_bytes(table([(b"ID", "N", 4, 0), (b"KIND", "C", 8, 0)],
                                             [(False, [num("1", 4), b"upper"])], 0x57))
    (here / "polygon.dbf").write_bytes(table([(b"ID", "N", 4, 0), (b"KIND", "C", 8, 0)],
                                             [(False, [num("2", 4), b"lower"]), (False, [num("3", 4), b"x"])], 0x57))
    (here / "codes.dbf").write_bytes(table(CODES_FIELDS, CODES_RECORDS, 0x57))
    (here / "quote.dbf").write_bytes(table([(b'A"B', "C", 4, 0), (b"N", "N", 3, 0)],
                                           [(False, [b"x", num("1", 3)])], 0x57))
    (here / "ansi.dbf").write_bytes(table([(b"NAME", "C", 12, 0)], [(False, [b"caf\xe9 \x80 5"]), (False, [b"na\xefve"])],
                                          0x57))
    (here / "padded.dbf").write_bytes(table(PADDED_FIELDS, PADDED_RECORDS, 0x57))
    wide_fields = [(b"PART%d" % i, "C", 200, 0) for i in range(1, 13)] + [(b"PART1", "N", 5, 0)]
    wide_records = [(False, [(b"%d-" % i) * 60 + b"\t\n" for i in range(1, 13)] + [num("12", 5)]),
                    (True, [b"gone"] * 12 + [b""]),
                    (False, [b""] * 11 + [b"last"] + [b"*****"])]
    (here / "wide.dbf").write_bytes(table(wide_fields, wide_records, 0x03))
    damaged = bytearray(table(DOS_FIELDS, DOS_RECORDS, 0x03))
    damaged[8:10] = struct.pack("<H", 4000)
    (here / "damaged.dbf").write_bytes(bytes(damaged))


if __name__ == "__main__":
    main()
