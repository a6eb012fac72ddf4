#!/usr/bin/env python3
"""Writes the sample tables of the README and manual page.

stock.dbf: a dBASE III table with one field of each kind the tool knows:
Character, Numeric, Date, Logical and Memo. The fourth record is marked as
deleted.

cafe.dbf: a small table whose text is in the DOS code page 850, as tables
written by DOS programs are, for the README's recipe with iconv; its header's
language driver byte says so (0x02).

notes.dbf: a TAB and a line feed inside Character values, and a blank date;
its text is in the Windows code page 1252 (language driver byte 0x03).

towns.dbf: text in code page 1252, as tables written on Windows are, with a
single quote in a value (Côte d'Ivoire) and a number stored as asterisks, as
dBASE writes one that did not fit its field: it means no value. Beside it,
towns.cpg names the code page, as GIS shapefiles carry one.

survey.dbf: a table as GIS programs write one: text in code page 1252,
which SURVEY.CPG beside it names (in capitals, "ANSI 1252") and the language
driver byte 0x57 as well; codes with leading zeros, a value that starts
with a double quote and one that holds both quotes, null dates as GDAL and
shapelib write them (00000000) and a blank one, 24 asterisks and a blank
number.

short.dbf: a table cut short, as by a download that stopped: its header
counts five records, the file holds three and no end marker.
"""
import struct
from pathlib import Path

FIELDS = [  # name, type letter, length, decimal count
    ("ITEM", "C", 12, 0),
    ("QTY", "N", 4, 0),
    ("PRICE", "N", 8, 2),
    ("SOLD", "D", 8, 0),
    ("PAID", "L", 1, 0),
    ("NOTES", "M", 10, 0),
]

RECORDS = [  # deleted, values
    (False, ["Red pen", "12", "2.50", "19880315", "T", ""]),
    (False, ["Blue ink", "3", "14.95", "19991231", "F", "1"]),
    (False, ["Stapler", "1", "23.00", "20000229", "T", ""]),
    (True, ["Old eraser", "40", "0.35", "19851130", "F", ""]),
    (False, ["Paper A4", "250", "4.20", "20240102", "?", "7"]),
]


def cell(value, ftype, length):
    if ftype == "N" or (ftype == "M" and value):
        return value.rjust(length)[:length]
    return value.ljust(length)[:length]


def table(fields, records, encoding, date, language=0, count=None, marker=True):
    header_length = 32 + 32 * len(fields) + 1
    record_length = 1 + sum(f[2] for f in fields)
    count = len(records) if count is None else count
    out = bytearray()
    # The language driver byte stands at offset 29, among the reserved bytes.
    out += struct.pack("<B3BIHH17xB2x", 0x03, *date, count, header_length, record_length, language)
    for name, ftype, length, decimals in fields:
        out += struct.pack("<11sc4xBB14x", name.encode(), ftype.encode(), length, decimals)
    out += b"\x0d"
    for deleted, values in records:
        out += b"*" if deleted else b" "
        for (name, ftype, length, _), value in zip(fields, values):
            out += cell(value, ftype, length).encode(encoding)
    if marker:
        out += b"\x1a"
    return bytes(out)


CAFE_FIELDS = [("NAME", "C", 14, 0), ("PRICE", "N", 5, 2)]
CAFE_RECORDS = [
    (False, ["Crème brûlée", "4.80"]),
    (False, ["Café crème", "3.20"]),
    (False, ["Müsli", "5.50"]),
]


NOTES_FIELDS = [("TASK", "C", 10, 0), ("NOTE", "C", 16, 0), ("DUE", "D", 8, 0)]
NOTES_RECORDS = [
    (False, ["Call Anna", "ask\tfor prices", "20261224"]),
    (False, ["Order ink", "two\nboxes, 9 €", "20270105"]),
    (False, ["Holiday", "", ""]),
]

TOWNS_FIELDS = [("NAME", "C", 14, 0), ("PEOPLE", "N", 9, 0), ("LIFE", "N", 4, 1)]
TOWNS_RECORDS = [
    (False, ["Côte d'Ivoire", "28160542", "59.0"]),
    (False, ["Curaçao", "150563", "76.2"]),
    (False, ["Réunion", "871200", "****"]),
    (False, ["São Tomé", "227380", "68.4"]),
    (False, ["Åland", "30344", "82.0"]),
]

SURVEY_FIELDS = [("CODE", "C", 5, 0), ("NAME", "C", 16, 0), ("AREA", "N", 24, 3), ("SURVEYED", "D", 8, 0)]
SURVEY_RECORDS = [
    (False, ["009", '"Red" barn', "12.500", "20230105"]),
    (False, ["00123", "it's \"quoted\"", "*" * 24, "00000000"]),
    (False, ["0042", "Côte d'Ivoire", "", ""]),
    (False, ["10", "Grünwald", "0.250", "19991231"]),
]

SHORT_FIELDS = [("ITEM", "C", 12, 0), ("QTY", "N", 4, 0)]
SHORT_RECORDS = [
    (False, ["Red pen", "12"]),
    (False, ["Blue ink", "3"]),
    (False, ["Stapler", "1"]),
]


def main():
    here = Path(__file__).parent
    (here / "stock.dbf").write_bytes(table(FIELDS, RECORDS, "ascii", (124, 12, 22)))
    (here / "cafe.dbf").write_bytes(table(CAFE_FIELDS, CAFE_RECORDS, "cp850", (126, 12, 23), language=0x02))
    (here / "notes.dbf").write_bytes(table(NOTES_FIELDS, NOTES_RECORDS, "cp1252", (126, 12, 23), language=0x03))
    (here / "towns.dbf").write_bytes(table(TOWNS_FIELDS, TOWNS_RECORDS, "cp1252", (126, 12, 23), language=0x03))
    (here / "towns.cpg").write_bytes(b"1252\n")
    (here / "survey.dbf").write_bytes(table(SURVEY_FIELDS, SURVEY_RECORDS, "cp1252", (126, 12, 23), language=0x57))
    (here / "SURVEY.CPG").write_bytes(b"ANSI 1252\r\n")
    (here / "short.dbf").write_bytes(table(SHORT_FIELDS, SHORT_RECORDS, "ascii", (126, 12, 23), count=5, marker=False))


if __name__ == "__main__":
    main()
