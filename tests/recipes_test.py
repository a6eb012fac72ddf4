#!/usr/bin/python3
"""The recipes of docs/recipes against tables shaped like the ones users
meet: each recipe's rows, field for field, against what this file reads
from the table's own bytes by the rules the recipes promise. This reader is
the test's own; it shares nothing with the recipes.

  recipes_test.py RECIPE SOURCE KORVEX_DIR SOURCE_DIR WORK_DIR
    RECIPE  sqlite, csv or frame
    SOURCE  committed (tests/corpus), ogr2ogr or shapelib (tables the GIS
            tools write here and now)

Exit 0 when every table gives what its bytes say, 77 when what the case
needs is not installed (ctest lists it as skipped), 1 otherwise.
"""
import csv
import datetime
import os
import shutil
import sqlite3
import struct
import subprocess
import sys

SKIP = 77
RECIPE, SOURCE, KORVEX_DIR, SOURCE_DIR, WORK = sys.argv[1:6]
RECIPES = os.path.join(SOURCE_DIR, "docs", "recipes")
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
    if text == "" or set(text) == {"*"}:
        return None
    try:
        if decimals == 0 and -2**63 <= int(text) < 2**63:
            return int(text)
    except ValueError:
        pass
    try:
        return float(text)
    except ValueError:
        return None


def date(raw):
    text = cut(raw).decode("ascii", "replace").strip(" ")
    if len(text) != 8 or not text.isdigit():
        return None
    try:
        return datetime.date(int(text[:4]), int(text[4:6]), int(text[6:])).isoformat()
    except ValueError:
        return None


def read_table(path):
    """(names, rows, left out field names, latin-1 taken) from the bytes."""
    data = open(path, "rb").read()
    count, header_length, record_length = struct.unpack_from("<IHH", data, 4)
    encoding, fallback = code_page(path)
    fields, left_out, stored, at = [], [], [], 32
    while data[at] != 0x0D:
        stored.append((chr(data[at + 11]), data[at + 16], data[at + 17]))
        name = cut(data[at:at + 11]).decode(encoding, "replace")
        letter = chr(data[at + 11])
        length, decimals = data[at + 16], data[at + 17]
        (fields if letter in "CNDL" else left_out).append((name, letter, length, decimals))
        at += 32
    names, seen = [], set()
    for name, *_ in fields:
        unique, n = name, 1
        while unique.lower() in seen:
            n += 1
            unique = "%s_%d" % (name, n)
        seen.add(unique.lower())
        names.append(unique)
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
            elif letter == "N":
                row.append(number(raw, decimals))
            elif letter == "D":
                row.append(date(raw))
            elif letter == "L":
                row.append({"T": True, "t": True, "Y": True, "y": True,
                            "F": False, "f": False, "N": False, "n": False}.get(cut(raw).decode("latin-1")))
        rows.append(row)
    return names, rows, [f[0] for f in left_out], fallback and bool(fields)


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
    env = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k != "LANG"}
    env["PATH"] = KORVEX_DIR + os.pathsep + env.get("PATH", "")
    if run == 0:
        env["LC_ALL"] = "C"     # the second run has no locale at all
    else:
        env.update(SHARED)
    return env


# The second run shares the records among workers, in reads of a few bytes,
# as a large table is shared.
SHARED = {"KORVEX_RECIPES_WORKERS": "3", "KORVEX_RECIPES_BLOCK": "64"}


def run_recipe(table, out, run):
    program = {"sqlite": "korvex-sqlite", "csv": "korvex-csv"}[RECIPE]
    return subprocess.run([os.path.join(RECIPES, program), table, out], env=environment(run),
                          capture_output=True)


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


def compare_sqlite(label, names, rows, out, table):
    db = sqlite3.connect(out)
    name = os.path.splitext(os.path.basename(table))[0]
    cursor = db.execute('SELECT * FROM "%s"' % name)
    header = [d[0] for d in cursor.description]
    got = cursor.fetchall()
    tables = db.execute("SELECT count(*) FROM sqlite_master WHERE type = 'table'").fetchone()[0]
    db.close()
    if header != names:
        fail("%s: columns %r, the bytes say %r" % (label, header, names))
    if len(got) != len(rows):
        fail("%s: %d rows, the bytes say %d" % (label, len(got), len(rows)))
    if tables != 1:
        fail("%s: %d tables in the database" % (label, tables))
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


def check_messages(label, err, left_out, fallback):
    text = err.decode("utf-8", "replace")
    for name in left_out:
        if text.count(" %s (" % name) != 1:
            fail("%s: the field %s left out is not named once on standard error: %r" % (label, name, text))
    if fallback and text.count("latin-1") != 1:
        fail("%s: latin-1 taken is not said once: %r" % (label, text))
    if "Traceback" in text:
        fail("%s: a Python traceback: %s" % (label, text))


def main():
    if RECIPE == "frame":
        try:
            import pandas  # noqa: F401
        except ImportError:
            print("pandas is not installed for %s (python3-pandas)" % sys.executable)
            return SKIP
        sys.dont_write_bytecode = True
        sys.path.insert(0, RECIPES)
        import korvex_frame
        os.environ["PATH"] = KORVEX_DIR + os.pathsep + os.environ["PATH"]
    checked = 0
    for table in tables():
        label = "%s on %s" % (RECIPE, os.path.relpath(table, WORK))
        data = open(table, "rb").read()
        damaged = os.path.basename(table) == "damaged.dbf"
        names, rows, left_out, fallback = ([], [], [], False) if damaged else read_table(table)
        out = os.path.join(WORK, "out." + ("db" if RECIPE == "sqlite" else "csv"))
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
                os.environ.pop("KORVEX_RECIPES_BLOCK", None)
                if run == 1:
                    os.environ["KORVEX_RECIPES_BLOCK"] = SHARED["KORVEX_RECIPES_BLOCK"]
                with contextlib.redirect_stderr(err):
                    try:
                        frame = korvex_frame.read_dbf(table)
                    except korvex_frame.TableError as e:
                        error = e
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
                if RECIPE == "csv":
                    compare_csv(run_label, names, rows, out)
                elif RECIPE == "sqlite":
                    compare_sqlite(run_label, names, rows, out, table)
                else:
                    compare_frame(run_label, names, rows, frame)
            if (damaged or not names) and RECIPE != "frame" and os.path.exists(out):
                fail("%s: %s was created" % (run_label, out))
            if open(table, "rb").read() != data:
                fail("%s: the table changed" % run_label)
        checked += 1
        # A recipe never writes on a table: the table itself as the output.
        if RECIPE != "frame" and not damaged:
            result = run_recipe(table, table, 0)
            if result.returncode != 1 or open(table, "rb").read() != data:
                fail("%s: given the table as the output, exit %d" % (label, result.returncode))
    print("%d tables, %d faults" % (checked, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
