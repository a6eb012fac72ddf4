#!/usr/bin/env python3
"""Writes examples/stock.dbf, the sample table of the README and manual page.

A dBASE III table with one field of each kind the tool knows: Character,
Numeric, Date, Logical and Memo. The fourth record is marked as deleted.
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


def main():
    header_length = 32 + 32 * len(FIELDS) + 1
    record_length = 1 + sum(f[2] for f in FIELDS)
    out = bytearray()
    out += struct.pack("<B3BIHH20x", 0x03, 124, 12, 22, len(RECORDS), header_length, record_length)
    for name, ftype, length, decimals in FIELDS:
        out += struct.pack("<11sc4xBB14x", name.encode(), ftype.encode(), length, decimals)
    out += b"\x0d"
    for deleted, values in RECORDS:
        out += b"*" if deleted else b" "
        for (name, ftype, length, _), value in zip(FIELDS, values):
            out += cell(value, ftype, length).encode("ascii")
    out += b"\x1a"
    Path(__file__).with_name("stock.dbf").write_bytes(bytes(out))


if __name__ == "__main__":
    main()
