#!/usr/bin/python3
"""The data commands of python/ against tables shaped like the ones users
meet: each command's rows, field for field, against what this file reads
from the table's own bytes by the rules the recipes' guide promises. This
reader is the test's own; it shares nothing with the commands. The workbook
is read back by a spreadsheet program, Gnumeric's ssconvert.

  recipes_test.py RECIPE SOURCE KORVEX_DIR SOURCE_DIR WORK_DIR
    RECIPE  sqlite, csv, xlsx or frame
    SOURCE  committed (tests/corpus), ogr2ogr or shapelib (tables the GIS
            tools write here and now)

Exit 0 when every table gives what its bytes say, 77 when what the case
needs is not installed (ctest lists it as skipped), 1 otherwise.
"""
import csv
import datetime
import fractions
import os
import re
import shutil
import sqlite3
import struct
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
import zipfile

SKIP = 77
RECIPE, SOURCE, KORVEX_DIR, SOURCE_DIR, WORK = sys.argv[1:6]
COMMANDS = os.path.join(SOURCE_DIR, "python", "bin")
MODULES = os.path.join(SOURCE_DIR, "python")
BANNER = b"KORVEX  Version "
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


# -- The independent reader: the table's bytes by the rules. --------------

# The code pages of the .cpg texts and language driver bytes this corpus
# holds, written out by hand.
CPG_TEXTS = {"CP1252": "cp1252", "UTF-8": "utf-8", "ISO-8859-1": "latin-1", "1252": "cp1252"}
DRIVER_BYTES = {0x57: "cp1252", 0x03: "cp1252", 0x1B: "cp437", 0x01: "cp437", 0x02: "cp850"}
# The fields each table's duplicate names give, written out by hand: the
# later of two names alike but for case gets _2.
RENAMED = {"parcels.dbf": {8: "NAME_2"}, "places.dbf": {2: "NAME_2"}, "wide.dbf": {13: "PART1_2"},
           "shapes.dbf": {5: "NAME_2"}}
# A number: digits with a point or none, an exponent or none.
NUMBER = re.compile(r"[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?")


def code_page(path):
    folder, name = os.path.split(path)
    stem = os.path.splitext(name)[0].lower()
    for entry in os.listdir(folder or "."):
        if entry.lower() == stem + ".cpg":
            with open(os.path.join(folder, entry), "rb") as f:
                return CPG_TEXTS[f.read().decode("ascii").strip().upper()], False
    with open(path, "rb") as f:
        byte = f.read(30)[29]
    if byte in DRIVER_BYTES:
        return DRIVER_BYTES[byte], False
    return "latin-1", True


def cut(raw):
    return raw.split(b"\0", 1)[0]


def number(raw, decimals):
    text = cut(raw).decode("ascii", "replace").strip(" ")
    if not NUMBER.fullmatch(text):
        return None
    exact = fractions.Fraction(text)
    if decimals == 0 and exact.denominator == 1 and -2**63 <= exact < 2**63:
        return int(exact)
    return float(text)


def date(raw):
    text = cut(raw).decode("ascii", "replace").strip(" ")
    if len(text) != 8 or not text.isdigit():
        return None
    try:
        return datetime.date(int(text[:4]), int(text[4:6]), int(text[6:])).isoformat()
    except ValueError:
        return None


def read_table(path):
    """(names, rows, kinds, left out field names, latin-1 taken) from the
    bytes; kinds gives each listed field's type letter."""
    data = open(path, "rb").read()
    count, header_length, record_length = struct.unpack_from("<IHH", data, 4)
    encoding, fallback = code_page(path)
    fields, left_out, stored, at = [], [], [], 32
    while data[at] != 0x0D:
        stored.append((chr(data[at + 11]), data[at + 16], data[at + 17]))
        name = cut(data[at:at + 11]).decode(encoding, "replace")
        letter = chr(data[at + 11])
        length, decimals = data[at + 16], data[at + 17]
        (fields if letter in "CNFDL" else left_out).append((name, letter, length, decimals, len(stored)))
        at += 32
    renamed = RENAMED.get(os.path.basename(path), {})
    names = [renamed.get(f[4], f[0]) for f in fields]
    if len({n.upper() for n in names}) != len(names):
        fail("%s: names alike but for case that RENAMED does not give: %r" % (path, names))
    rows = []
    for r in range(count):
        record = data[header_length + r * record_length:header_length + (r + 1) * record_length]
        if len(record) < record_length or b"\x1a" in record:
            break
        if record[0:1] == b"*":
            continue
        row, offset = [], 1
        for letter, length, decimals in stored:
            raw = record[offset:offset + length]
            offset += length
            if letter == "C":
                row.append(cut(raw).rstrip(b" ").decode(encoding, "replace"))
            elif letter in "NF":
                row.append(number(raw, decimals))
            elif letter == "D":
                row.append(date(raw))
            elif letter == "L":
                row.append({"T": True, "t": True, "Y": True, "y": True,
                            "F": False, "f": False, "N": False, "n": False}.get(cut(raw).decode("latin-1")))
        rows.append(row)
    kinds = [f[1] for f in fields]
    return names, rows, kinds, [f[0] for f in left_out], fallback and "C" in kinds


def cross_check(path, rows):
    """The reader above against python3-dbfread, a peer, value by value,
    where dbfread reads the table (it refuses dates and logicals that are
    no value, and reads on past a record that holds 0x1A): a fault here is
    the test's own."""
    try:
        import dbfread
    except ImportError:
        return
    # dbfread finds its file in any case of its name: a copy alone in a
    # folder of its own is the table meant.
    alone = os.path.join(WORK, "dbfread", os.path.basename(path))
    shutil.rmtree(os.path.dirname(alone), ignore_errors=True)
    os.makedirs(os.path.dirname(alone))
    shutil.copy(path, alone)
    try:
        table = dbfread.DBF(alone, encoding=code_page(path)[0], char_decode_errors="replace",
                            ignore_missing_memofile=True, recfactory=lambda items: [v for _, v in items])
        listed = [i for i, f in enumerate(table.fields) if f.type in "CNFDL"]
        peer = [[record[i] for i in listed] for record in table]
    except (ValueError, LookupError) as e:
        print("dbfread does not read %s: %s" % (os.path.basename(path), e))
        return
    if len(peer) < len(rows):
        fail("%s: dbfread reads %d records, the test %d" % (path, len(peer), len(rows)))
    for r, (ours, theirs) in enumerate(zip(rows, peer)):
        for c, (w, d) in enumerate(zip(ours, theirs)):
            if isinstance(d, datetime.date):
                d = d.isoformat()
            if w != d or (type(w) is bool) != (type(d) is bool):
                fail("%s record %d field %d: dbfread reads %r, the test %r" % (path, r + 1, c + 1, d, w))


# -- The tables. --------------------------------------------------------------

CSV_IN = ('CODE,NAME,AREA,DENS,SURVEYED,VALID\n'
          '009,"""Red"" pen",12,1.5,2023-01-05,true\n'
          ',"it\'s ""x""",,,,\n'
          '00123,Müller,-7,2.25,1999/12/31,false\n'
          '0042,São Tomé,0,,2000/02/29,\n')
CSV_TYPES = '"String(5)","String(20)","Integer(10)","Real(24.5)","Date","Integer(Boolean)"\n'


def tables():
    """The tables of the source: (path, whether korvex can list it)."""
    os.makedirs(WORK, exist_ok=True)
    if SOURCE == "committed":
        folder = os.path.join(WORK, "corpus")
        shutil.rmtree(folder, ignore_errors=True)
        shutil.copytree(os.path.join(SOURCE_DIR, "tests", "corpus"), folder)
        shutil.copy(os.path.join(SOURCE_DIR, "examples", "notes.dbf"), folder)
        return [os.path.join(folder, name) for name in sorted(os.listdir(folder)) if name.endswith(".dbf")]
    folder = os.path.join(WORK, SOURCE)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    if SOURCE == "ogr2ogr":
        if shutil.which("ogr2ogr") is None:
            print("ogr2ogr is not installed (gdal-bin)")
            sys.exit(SKIP)
        with open(os.path.join(folder, "in.csv"), "w", encoding="utf-8") as f:
            f.write(CSV_IN)
        with open(os.path.join(folder, "in.csvt"), "w") as f:
            f.write(CSV_TYPES)
        made = []
        for name, options in [("latin", []), ("utf8", ["-lco", "ENCODING=UTF-8"])]:
            out = os.path.join(folder, name + ".dbf")
            subprocess.run(["ogr2ogr", "-f", "ESRI Shapefile"] + options + [out, os.path.join(folder, "in.csv")],
                           check=True, stderr=subprocess.DEVNULL)
            made.append(out)
        return made
    if shutil.which("dbfcreate") is None or shutil.which("dbfadd") is None:
        print("dbfcreate and dbfadd are not installed (shapelib)")
        sys.exit(SKIP)
    out = os.path.join(folder, "shapes.dbf")
    subprocess.run(["dbfcreate", out, "-s", "CODE", "5", "-s", "NAME", "20", "-n", "AREA", "10", "0",
                    "-n", "DENS", "24", "5", "-s", "NAME", "8"], check=True)
    for values in [[b"009", b'"Red" pen', b"12", b"1.5", b"a"], [b"", b"it's \"x\"", b"", b"", b""],
                   [b"00123", b"M\xfcller", b"-7", b"2.25", b"tab\there"], [b"0042", b"", b"0", b"", b"x"]]:
        subprocess.run([b"dbfadd", out.encode()] + values, check=True)
    return [out]


# -- The recipes' outputs, as values. -----------------------------------------

def environment(run):
    # Nothing may be byte-compiled beside the commands' code: the
    # interpreter is left free to, and the test looks.
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("LC_") and k not in ("LANG", "PYTHONDONTWRITEBYTECODE")}
    env["PATH"] = KORVEX_DIR + os.pathsep + env.get("PATH", "")
    if run == 0:
        env["LC_ALL"] = "C"     # the second run has no locale at all
    return env


# The second run shares the records among workers, in reads of a few bytes,
# as a large table is shared: the command's main is run by a launcher of
# the tests' own that sets the package's sizes.
SHARED = os.path.join(SOURCE_DIR, "tests", "recipes_shared.py")


PROGRAMS = {"sqlite": "korvex-sqlite", "csv": "korvex-csv", "xlsx": "korvex-xlsx"}
OUTPUTS = {"sqlite": "out.db", "csv": "out.csv", "xlsx": "out.xlsx"}


def run_command(arguments, run=0, program=None):
    program = program or PROGRAMS[RECIPE]
    command = [os.path.join(COMMANDS, program)] if run == 0 else ["/usr/bin/python3", SHARED, MODULES, program]
    return subprocess.run(command + arguments, env=environment(run), capture_output=True)


def run_recipe(table, out, run):
    return run_command([table, out], run)


def csv_rows(out):
    with open(out, encoding="utf-8", newline="") as f:
        rows = list(csv.reader(f))
    return rows[0], rows[1:]


def csv_cell(value):
    if value is None:
        return ""
    if value is True or value is False:
        return "TRUE" if value else "FALSE"
    return str(value)


def compare_csv(label, names, rows, out):
    header, got = csv_rows(out)
    if header != names:
        fail("%s: header %r, the bytes say %r" % (label, header, names))
    if len(got) != len(rows):
        fail("%s: %d rows, the bytes say %d" % (label, len(got), len(rows)))
    for r, (want, have) in enumerate(zip(rows, got)):
        for name, w, h in zip(names, want, have):
            same = (float(h) == w if h != "" else False) if isinstance(w, float) else csv_cell(w) == h
            if not same:
                fail("%s row %d %s: %r, the bytes say %r" % (label, r + 1, name, h, w))


def compare_sqlite(label, names, rows, out, table, tables=1):
    db = sqlite3.connect(out)
    name = os.path.splitext(os.path.basename(table))[0]
    cursor = db.execute('SELECT * FROM "%s"' % name.replace('"', '""'))
    header = [d[0] for d in cursor.description]
    got = cursor.fetchall()
    count = db.execute("SELECT count(*) FROM sqlite_master WHERE type = 'table'").fetchone()[0]
    db.close()
    if header != names:
        fail("%s: columns %r, the bytes say %r" % (label, header, names))
    if len(got) != len(rows):
        fail("%s: %d rows, the bytes say %d" % (label, len(got), len(rows)))
    if count != tables:
        fail("%s: %d tables in the database, %d wanted" % (label, count, tables))
    for r, (want, have) in enumerate(zip(rows, got)):
        for field, w, h in zip(names, want, have):
            if isinstance(w, bool):
                w = int(w)
            if type(w) is not type(h) or w != h:
                fail("%s row %d %s: %r, the bytes say %r" % (label, r + 1, field, h, w))


def compare_frame(label, names, rows, frame):
    import pandas
    if list(frame.columns) != names:
        fail("%s: columns %r, the bytes say %r" % (label, list(frame.columns), names))
    if len(frame) != len(rows):
        fail("%s: %d rows, the bytes say %d" % (label, len(frame), len(rows)))
    for r, want in enumerate(rows[:len(frame)]):
        for c, (field, w) in enumerate(zip(names, want)):
            h = frame.iloc[r, c]
            if w is None:
                same = h is None or pandas.isna(h)
            elif isinstance(w, str):
                same = isinstance(h, str) and h == w
            else:
                same = not pandas.isna(h) and h == w and (not isinstance(w, int) or float(h).is_integer())
            if not same:
                fail("%s row %d %s: %r, the bytes say %r" % (label, r + 1, field, h, w))


# -- The workbook, as a spreadsheet program reads it. ------------------------

ODS = {"table": "urn:oasis:names:tc:opendocument:xmlns:table:1.0",
       "office": "urn:oasis:names:tc:opendocument:xmlns:office:1.0",
       "text": "urn:oasis:names:tc:opendocument:xmlns:text:1.0"}


def _q(prefix, name):
    return "{%s}%s" % (ODS[prefix], name)


def _paragraph(p):
    """The text of an ODS paragraph: its runs of blanks, TABs and line
    breaks are elements of their own."""
    out = [p.text or ""]
    for child in p:
        if child.tag == _q("text", "s"):
            out.append(" " * int(child.get(_q("text", "c"), "1")))
        elif child.tag == _q("text", "tab"):
            out.append("\t")
        elif child.tag == _q("text", "line-break"):
            out.append("\n")
        else:
            out.append(_paragraph(child))
        out.append(child.tail or "")
    return "".join(out)


# Excel writes a control character of a text as _xHHHH_ (CR as _x000D_),
# which Gnumeric reads as it is: the test reads it back.
EXCEL_ESCAPE = re.compile(r"_x([0-9A-F]{4})_")


def workbook_sheets(out, work):
    """{sheet name: rows}, each row a list of (type, value) cells, as
    Gnumeric reads the workbook: its own ODS written from it, whose cells
    say their value type. Empty cells are (None, None); rows and cells past
    the last value are left out."""
    ods = os.path.join(work, "readback.ods")
    if os.path.exists(ods):
        os.unlink(ods)
    result = subprocess.run(["ssconvert", "--export-type=Gnumeric_OpenCalc:odf", out, ods], capture_output=True)
    if result.returncode != 0:
        fail("ssconvert could not read %s: %s" % (out, result.stderr.decode("utf-8", "replace")))
        return {}
    with zipfile.ZipFile(ods) as z:
        content = ElementTree.fromstring(z.read("content.xml"))
    sheets = {}
    for sheet in content.iter(_q("table", "table")):
        rows = []
        for row in sheet.iter(_q("table", "table-row")):
            cells = []
            for cell in row.iter(_q("table", "table-cell")):
                kind = cell.get(_q("office", "value-type"))
                if kind == "string":
                    value = "\n".join(_paragraph(p) for p in cell.findall(_q("text", "p")))
                    value = EXCEL_ESCAPE.sub(lambda m: chr(int(m.group(1), 16)), value)
                elif kind == "float":
                    value = float(cell.get(_q("office", "value")))
                elif kind == "date":
                    value = cell.get(_q("office", "date-value"))
                elif kind == "boolean":
                    value = cell.get(_q("office", "boolean-value")) == "true"
                else:
                    kind, value = None, None
                cells += [(kind, value)] * int(cell.get(_q("table", "number-columns-repeated"), "1"))
            while cells and cells[-1][0] is None:
                cells.pop()
            rows += [cells] * int(row.get(_q("table", "number-rows-repeated"), "1"))
        while rows and not rows[-1]:
            rows.pop()
        sheets[sheet.get(_q("table", "name"))] = rows
    return sheets


def workbook_cell(value, kind):
    """The cell a value of a field of this type letter must be."""
    if value is None or value == "":
        return (None, None)
    if kind == "C":
        return ("string", value)
    if kind in "NF":
        return ("float", float(value))
    if kind == "D":
        return ("date", value) if value >= "1900-01-01" else ("string", value)
    return ("boolean", value)


def compare_sheet(label, names, kinds, rows, sheet):
    if sheet is None:
        fail("%s: no such sheet" % label)
        return
    want = [[("string", n) for n in names]] + [[workbook_cell(v, k) for v, k in zip(row, kinds)] for row in rows]
    for row in want:
        while row and row[-1][0] is None:
            row.pop()
    if len(sheet) != len(want):
        fail("%s: %d rows, the bytes say %d" % (label, len(sheet), len(want)))
    def same(w, h):
        # A spreadsheet's number holds 15 to 17 digits.
        if w[0] == "float" and h[0] == "float":
            return abs(w[1] - h[1]) <= 1e-15 * abs(w[1])
        return w == h
    for r, (w, h) in enumerate(zip(want, sheet)):
        if len(w) != len(h) or not all(map(same, w, h)):
            fail("%s row %d: %r, the bytes say %r" % (label, r, h, w))


def check_messages(label, err, left_out, fallback):
    text = err.decode("utf-8", "replace")
    for name in left_out:
        if text.count(" %s (" % name) != 1:
            fail("%s: the field %s left out is not named once on standard error: %r" % (label, name, text))
    if text.count("latin-1") != (1 if fallback else 0):
        fail("%s: latin-1 taken %s: %r" % (label, "is not said once" if fallback else "is said", text))
    if "Traceback" in text:
        fail("%s: a Python traceback: %s" % (label, text))


def compare(label, names, kinds, rows, out, table):
    if RECIPE == "csv":
        compare_csv(label, names, rows, out)
    elif RECIPE == "sqlite":
        compare_sqlite(label, names, rows, out, table)
    elif RECIPE == "xlsx":
        sheets = workbook_sheets(out, WORK)
        compare_sheet(label, names, kinds, rows, sheets.get(os.path.splitext(os.path.basename(table))[0]))
        if len(sheets) != 1:
            fail("%s: sheets %r" % (label, list(sheets)))


def descriptors_past(number):
    """Open descriptors until one stands past number (none where the
    process may not hold that many): the caller closes them."""
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = number + 64
    if soft != resource.RLIM_INFINITY and soft < want:
        if hard != resource.RLIM_INFINITY and hard < want:
            return []
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))
    held = [os.open(os.devnull, os.O_RDONLY)]
    while held[-1] <= number:
        held.append(os.dup(held[0]))
    return held


def main():
    if RECIPE == "frame":
        try:
            import pandas  # noqa: F401
        except ImportError:
            print("pandas is not installed for %s (python3-pandas)" % sys.executable)
            return SKIP
        sys.dont_write_bytecode = True
        sys.path.insert(0, MODULES)
        import korvex_frame
        from korvex_recipes import stream
        BLOCK = stream.BLOCK
        os.environ["PATH"] = KORVEX_DIR + os.pathsep + os.environ["PATH"]
    if RECIPE == "xlsx":
        if shutil.which("ssconvert") is None:
            print("ssconvert is not installed (gnumeric): no spreadsheet program reads the workbook back")
            return SKIP
        try:
            import xlsxwriter  # noqa: F401
        except ImportError:
            print("XlsxWriter is not installed for %s (python3-xlsxwriter)" % sys.executable)
            return SKIP
    checked = 0
    listed = []
    for table in tables():
        label = "%s on %s" % (RECIPE, os.path.relpath(table, WORK))
        data = open(table, "rb").read()
        damaged = os.path.basename(table) == "damaged.dbf"
        names, rows, kinds, left_out, fallback = ([], [], [], [], False) if damaged else read_table(table)
        if names:
            cross_check(table, rows)
        out = os.path.join(WORK, OUTPUTS.get(RECIPE, "out"))
        for path in (out, out + "-journal"):
            if os.path.exists(path):
                os.unlink(path)
        for run in range(2):
            run_label = "%s, run %d" % (label, run + 1)
            if RECIPE == "frame":
                import io
                import contextlib
                err = io.StringIO()
                frame, error = None, None
                # The second reads a few bytes at a time, as the
                # launcher has it.
                stream.BLOCK = 64 if run == 1 else BLOCK
                # and in a process that holds descriptors past 1,024, as
                # a server's may.
                held = descriptors_past(1024) if run == 1 else []
                with contextlib.redirect_stderr(err):
                    try:
                        frame = korvex_frame.read_dbf(table)
                    except korvex_frame.TableError as e:
                        error = e
                for fd in held:
                    os.close(fd)
                stderr = err.getvalue().encode()
                if error is not None:
                    stderr += error.korvex or str(error).encode()
                exit_code = 0 if error is None else 1
            else:
                result = run_recipe(table, out, run)
                stderr, exit_code = result.stderr, result.returncode
                if result.stdout:
                    fail("%s: wrote %r on standard output" % (run_label, result.stdout))
            if damaged:
                # korvex takes names of 79 characters: a longer path goes
                # from its own folder.
                named = table if len(table) <= 75 else os.path.basename(table)
                want = b"korvex error: an error occurred processing the input file %s \r\n" % named.encode()
                if exit_code != 1 or stderr != want:
                    fail("%s: exit %d, %r; korvex's own message wanted" % (run_label, exit_code, stderr))
            elif not names:
                if exit_code != 1 or os.path.basename(table).encode() not in stderr:
                    fail("%s: exit %d, %r; a message naming the table wanted" % (run_label, exit_code, stderr))
            elif exit_code != 0:
                fail("%s: exit %d: %s" % (run_label, exit_code, stderr.decode("utf-8", "replace")))
            else:
                check_messages(run_label, stderr, left_out, fallback)
                if RECIPE == "frame":
                    compare_frame(run_label, names, rows, frame)
                else:
                    compare(run_label, names, kinds, rows, out, table)
            if (damaged or not names) and RECIPE != "frame" and os.path.exists(out):
                fail("%s: %s was created" % (run_label, out))
            if open(table, "rb").read() != data:
                fail("%s: the table changed" % run_label)
        checked += 1
        if names:
            listed.append((table, names, kinds, rows))
        # A recipe never writes on a table: the table itself as the output.
        if RECIPE != "frame" and not damaged:
            result = run_recipe(table, table, 0)
            if result.returncode != 1 or open(table, "rb").read() != data:
                fail("%s: given the table as the output, exit %d" % (label, result.returncode))
    if RECIPE in ("sqlite", "xlsx") and SOURCE == "committed":
        check_many_tables(listed)
    if RECIPE in ("csv", "xlsx") and SOURCE == "committed":
        check_replacement(listed[0][0])
    if RECIPE == "xlsx" and SOURCE == "committed":
        check_sheet_rows()
    if RECIPE == "csv" and SOURCE == "committed":
        check_commands()
    if RECIPE != "frame":
        compiled = [d for d, _, files in os.walk(MODULES) if d.endswith("__pycache__")]
        if compiled:
            fail("byte-compiled files written beside the code: %r" % compiled)
    print("%d tables, %d faults" % (checked, len(failures)))
    return 1 if failures else 0


# -- Many tables in one run. ---------------------------------------------------

# Pairs of table names, and whether the database or the workbook takes them
# for one name, decided here case by case: SQLite folds the case of ASCII
# letters only; a spreadsheet the case of every letter, and keeps 31
# characters of a sheet's name, with _ for each of []:*?/\, for an
# apostrophe at either end and for the last letter of History, a name Excel
# keeps for itself.
CLASHES = [
    ("Polygon", "polygon", True, True),
    ("ROADS", "roads", True, True),
    ("\u00c4pfel", "\u00e4pfel", False, True),
    ("rivers", "rivers_2", False, False),
    ("a" * 31 + "x", "a" * 31 + "y", False, True),
    ("a:b", "a_b", False, True),
    ("a[1]", "a_1_", False, True),
    ("History", "Histor_", False, True),
    ("'quoted'", "_quoted_", False, True),
]


def many_tables_case(folder, first, second):
    """Two small tables of these names in folder, alike in their fields."""
    os.makedirs(folder, exist_ok=True)
    source = os.path.join(WORK, "corpus", "Polygon.dbf")
    paths = []
    for name in (first, second):
        path = os.path.join(folder, name + ".dbf")
        shutil.copy(source, path)
        paths.append(path)
    return paths


def check_many_tables(listed):
    out = os.path.join(WORK, OUTPUTS[RECIPE])
    for path in (out, out + "-journal"):
        if os.path.exists(path):
            os.unlink(path)
    # Every listable table of the source into one output: one table or
    # sheet for each, each as the bytes say.
    clashing = {"polygon.dbf"}  # Polygon.dbf takes the name first
    chosen = [t for t in listed if os.path.basename(t[0]) not in clashing]
    for run in range(2):
        label = "%s, %d tables in one run %d" % (RECIPE, len(chosen), run + 1)
        result = run_command([t[0] for t in chosen] + [out], run)
        if result.returncode != 0:
            fail("%s: exit %d: %s" % (label, result.returncode, result.stderr.decode("utf-8", "replace")))
            continue
        sheets = workbook_sheets(out, WORK) if RECIPE == "xlsx" else None
        for table, names, kinds, rows in chosen:
            one = "%s, %s" % (label, os.path.basename(table))
            if RECIPE == "sqlite":
                compare_sqlite(one, names, rows, out, table, len(chosen))
            else:
                compare_sheet(one, names, kinds, rows, sheets.get(os.path.splitext(os.path.basename(table))[0]))
        if sheets is not None and len(sheets) != len(chosen):
            fail("%s: %d sheets" % (label, len(sheets)))

    # A run whose last table cannot be read leaves the output of the run
    # before as it was.
    whole = open(out, "rb").read() if os.path.exists(out) else None
    result = run_command([chosen[0][0], chosen[1][0], os.path.join(WORK, "corpus", "damaged.dbf"), out])
    now = open(out, "rb").read() if os.path.exists(out) else None
    if result.returncode != 1 or whole is None or now != whole:
        fail("%s, a damaged table last: exit %d, the output %s" % (RECIPE, result.returncode,
                                                                  "unchanged" if now == whole else "changed"))

    # A run that fails while it lists its last table, after the others are
    # in the transaction or the workbook: a korvex of the test's own lists
    # the table named "breaks" halfway and fails. The output stays as it was.
    wrapper = os.path.join(WORK, "failing-korvex")
    os.makedirs(wrapper, exist_ok=True)
    with open(os.path.join(wrapper, "korvex"), "w") as f:
        f.write('#!/bin/sh\ncase "$*" in *"/m "*breaks*) "%s" "$@" | head -c 10; echo "korvex error: failed" >&2; '
                'exit 1;; esac\nexec "%s" "$@"\n' % ((os.path.join(os.path.abspath(KORVEX_DIR), "korvex"),) * 2))
    os.chmod(os.path.join(wrapper, "korvex"), 0o755)
    breaks = os.path.join(WORK, "breaks.dbf")
    shutil.copy(chosen[0][0], breaks)
    env = environment(0)
    env["PATH"] = wrapper + os.pathsep + env["PATH"]
    result = subprocess.run([os.path.join(COMMANDS, PROGRAMS[RECIPE]), chosen[1][0], breaks, out], env=env,
                            capture_output=True)
    now = open(out, "rb").read() if os.path.exists(out) else None
    if result.returncode != 1 or now != whole or b"korvex error: failed" not in result.stderr:
        fail("%s, a listing that fails halfway: exit %d, %r, the output %s" % (
            RECIPE, result.returncode, result.stderr, "unchanged" if now == whole else "changed"))

    # A database is no table, even one whose header the table reader
    # would take: "SQLite format 3\0" gives a header length that puts the
    # descriptors' end at byte 29280.
    if RECIPE == "sqlite":
        odd = os.path.join(WORK, "odd.db")
        with open(odd, "wb") as f:
            f.write(b"SQLite format 3\0" + b"\1" * 29264 + b"\r" + b"\1" * 100)
        result = run_command([chosen[0][0], odd])
        if b"which is a table" in result.stderr or result.returncode != 1:
            fail("an SQLite header taken for a table's: exit %d, %r" % (result.returncode, result.stderr))

    # --name names the one table's SQLite table or sheet.
    result = run_command(["--name", "Named one", chosen[0][0], out])
    if result.returncode != 0:
        fail("--name: exit %d: %s" % (result.returncode, result.stderr.decode("utf-8", "replace")))
    elif RECIPE == "sqlite":
        db = sqlite3.connect(out)
        got = db.execute('SELECT count(*) FROM "Named one"').fetchone()[0]
        db.close()
        if got != len(chosen[0][3]):
            fail("--name: %d rows in the table Named one" % got)
    elif "Named one" not in workbook_sheets(out, WORK):
        fail("--name: no sheet Named one")
    result = run_command(["--name", "x", chosen[0][0], chosen[1][0], out])
    if result.returncode != 2:
        fail("--name with two tables: exit %d, 2 wanted" % result.returncode)

    # Two tables that would take one name: refused, both named, and the
    # output left as it was, or not made.
    for number, (first, second, in_sqlite, in_sheet) in enumerate(CLASHES):
        clash = in_sqlite if RECIPE == "sqlite" else in_sheet
        folder = os.path.join(WORK, "clash%d" % number)
        shutil.rmtree(folder, ignore_errors=True)
        paths = many_tables_case(folder, first, second)
        for before in (None, b"an earlier output\n"):
            target = os.path.join(folder, OUTPUTS[RECIPE])
            if os.path.exists(target):
                os.unlink(target)
            if before is not None and clash:
                with open(target, "wb") as f:
                    f.write(before)
            label = "%s, %s and %s%s" % (RECIPE, first, second, " over an earlier output" if before else "")
            result = run_command(paths + [target])
            err = result.stderr.decode("utf-8", "replace")
            if not clash:
                if result.returncode != 0:
                    fail("%s: exit %d: %s" % (label, result.returncode, err))
                break
            if result.returncode != 1 or paths[0] not in err or paths[1] not in err or err.count("\n") != 1:
                fail("%s: exit %d, %r; one line naming both tables wanted" % (label, result.returncode, err))
            now = open(target, "rb").read() if os.path.exists(target) else None
            if now != before:
                fail("%s: the output is now %r" % (label, now))
            if sorted(os.listdir(folder)) != sorted([os.path.basename(p) for p in paths] +
                                                    ([OUTPUTS[RECIPE]] if before else [])):
                fail("%s: the folder holds %r" % (label, os.listdir(folder)))


def check_commands():
    """Each command's --help: its usage and exit status on standard output,
    exit status 0; without its arguments, the usage on standard error and
    exit status 2."""
    for program in ("korvex-sqlite", "korvex-csv", "korvex-xlsx", "korvex-codepage"):
        result = run_command(["--help"], program=program)
        out = result.stdout.decode("utf-8", "replace")
        if result.returncode != 0 or not out.startswith("usage: " + program) or "exit status" not in out \
                or result.stderr:
            fail("%s --help: exit %d, %r, %r" % (program, result.returncode, out, result.stderr))
        result = run_command([], program=program)
        if result.returncode != 2 or result.stdout or not result.stderr.startswith(b"usage: " + program.encode()):
            fail("%s without arguments: exit %d, %r" % (program, result.returncode, result.stderr))


def check_replacement(table):
    """An output replaced keeps its mode; a run that fails leaves it as it
    was, and nothing beside it."""
    folder = os.path.join(WORK, "replace")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    out = os.path.join(folder, OUTPUTS[RECIPE])
    with open(out, "wb") as f:
        f.write(b"before\n")
    os.chmod(out, 0o640)
    result = run_command([table, out])
    if result.returncode != 0 or os.stat(out).st_mode & 0o7777 != 0o640 or open(out, "rb").read() == b"before\n":
        fail("%s over a 0640 file: exit %d, mode %o" % (RECIPE, result.returncode, os.stat(out).st_mode & 0o7777))
    whole = open(out, "rb").read()
    result = run_command([os.path.join(WORK, "corpus", "damaged.dbf"), out])
    if result.returncode != 1 or open(out, "rb").read() != whole or os.listdir(folder) != [OUTPUTS[RECIPE]]:
        fail("%s, a failed run over an output: exit %d, %r" % (RECIPE, result.returncode, os.listdir(folder)))


def limit_table(path, count, records):
    """A table of one Character field of one byte whose header counts count
    records and whose file holds records of them."""
    header = struct.pack("<B3BIHH20x", 3, 124, 1, 1, count, 65, 2) + struct.pack("<11sc4xBB14x", b"X", b"C", 1, 0)
    with open(path, "wb") as f:
        f.write(header + b"\r" + b" a" * records + b"\x1a")


def check_sheet_rows():
    """A sheet holds 1,048,576 rows, the header's among them: a table with
    more records is refused before anything is written, naming it and the
    commands that take it; the header's count alone refuses none."""
    folder = os.path.join(WORK, "rows")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    big, short, out = (os.path.join(folder, name) for name in ("big.dbf", "short.dbf", "out.xlsx"))
    limit_table(big, 1048576, 1048576)
    limit_table(short, 4000000, 3)
    for before in (None, b"an earlier workbook\n"):
        if before is not None:
            with open(out, "wb") as f:
                f.write(before)
        result = run_command([short, big, out])
        err = result.stderr.decode("utf-8", "replace")
        now = open(out, "rb").read() if os.path.exists(out) else None
        if result.returncode != 1 or big not in err or "korvex-csv" not in err or now != before or \
                sorted(os.listdir(folder)) != sorted(["big.dbf", "short.dbf"] + (["out.xlsx"] if before else [])):
            fail("xlsx, 1,048,576 records: exit %d, %r, the output %r" % (result.returncode, err, now))
    result = run_command([short, out])
    sheets = workbook_sheets(out, WORK) if result.returncode == 0 else {}
    if sheets.get("short") != [[("string", "X")]] + [[("string", "a")]] * 3:
        fail("xlsx, a header that counts more records than the file holds: exit %d, %r"
             % (result.returncode, sheets))


if __name__ == "__main__":
    sys.exit(main())
