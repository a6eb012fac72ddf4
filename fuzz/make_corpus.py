#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets under fuzz/corpus/.

The seeds are the shapes the tests build: small tables with each field type,
tables without records or fields, deleted records, end markers inside records,
and the command lines and masks of the scanner and mask tests.
"""
import struct
from pathlib import Path

HERE = Path(__file__).parent / "corpus"


def table(fields, records, count=None, marker=True, padding=0, record_length=None):
    header_length = 32 + 32 * len(fields) + 1 + padding
    if record_length is None:
        record_length = 1 + sum(f[2] for f in fields)
    out = bytearray(struct.pack("<B3BIHH20x", 3, 86, 11, 30,
                                len(records) if count is None else count,
                                header_length, record_length))
    for name, ftype, length in fields:
        out += struct.pack("<11sc4xBB14x", name.encode(), ftype.encode(), length, 0)
    out += b"\x0d" + b"\0" * padding
    for deleted, values in records:
        out += b"*" if deleted else b" "
        for (_, _, length), value in zip(fields, values):
            out += value.encode("latin-1").ljust(length)[:length]
    if marker:
        out += b"\x1a"
    return bytes(out)


SALES = [("ITEM", "C", 10), ("QTY", "N", 2), ("PRICE", "N", 8), ("SOLD", "D", 8),
         ("PAID", "L", 1), ("NOTES", "M", 10), ("ODD", "X", 3)]
SALE = ["Red pen", " 7", "    2.50", "19880315", "T", "0000000001", "abc"]

TABLES = {
    "sales": table(SALES, [(False, SALE), (True, SALE), (False, SALE)]),
    "no_records": table(SALES, [], marker=False),
    "marker_only": table(SALES, []),
    "no_fields": table([], [(False, []), (False, [])], record_length=1),
    "marker_inside": table(SALES, [(False, SALE), (False, ["\x1a"] + SALE[1:])]),
    "count_above": table(SALES, [(False, SALE)], count=0xFFFFFFFF),
    "padding": table(SALES, [(False, SALE)], padding=7),
    "short_records": table(SALES, [(False, SALE)], record_length=5),
    "nul_values": table(SALES, [(False, ["ab\0cd"] + SALE[1:])]),
    # NULs and line feeds in the fields the tabular listing does not write
    # (the memo and the unknown type), then one in a field it does.
    "unwritten_bytes": table(SALES, [(False, SALE[:5] + ["\0\0\0\x01\n", "a\0c"])] * 6 +
                             [(True, SALE[:5] + ["\n\n", "\0"]), (False, ["Red\npen"] + SALE[1:])]),
    # Lines of 31 bytes: their ending reaches past the two pieces' store.
    "ending_past_two_pieces": table([("CODE", "C", 31)], [(False, ["Leading zeros 007 and * stars"]), (True, ["x"])]),
}

COMMAND_LINES = [
    ["/dl", "data"], ["/f", "1,2", "data", "out"], ["/df1,2"], ["/m", "/s", "data"],
    ["/D"], ["/:"], ["/f"], ["//", "/s"], ["//x"], ["/h"], ["data", "out.lst", "x"],
    ["a:data"], ["old.dir\\data"], ["data."], ["x" * 79], [" .."],
]

MASKS = [
    ("$+ $q$1$q: $2 sold $3$p$x$", "1,2,3"), ("$$1|$$$1", ",3,,x,0,-1, 4"),
    ("$0$007$12abc$99", "65537,65536,32768"), ("$65537$+$+", "7,2,7"), ("", ""),
    ("$t$T$Q$ $", "18446744073709617153"),
]


def main():
    for target in ("fuzz_table", "fuzz_line_paths", "fuzz_command_line", "fuzz_mask_and_fields"):
        (HERE / target).mkdir(parents=True, exist_ok=True)
    for name, data in TABLES.items():
        (HERE / "fuzz_table" / name).write_bytes(data)
        (HERE / "fuzz_line_paths" / name).write_bytes(data)
    for i, words in enumerate(COMMAND_LINES):
        (HERE / "fuzz_command_line" / f"line{i:02d}").write_bytes("\0".join(words).encode())
    for i, (mask, fields) in enumerate(MASKS):
        (HERE / "fuzz_mask_and_fields" / f"mask{i:02d}").write_bytes(f"{mask}\0{fields}".encode())


if __name__ == "__main__":
    main()
