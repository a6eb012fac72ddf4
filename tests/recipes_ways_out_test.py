#!/usr/bin/python3
"""Every way a run of the data commands ends, each at the moment it
happens, and the exact state it leaves: the files in the output's
directory, their contents, the tables in the database, and no process of
the run's left.

  recipes_ways_out_test.py CASE KORVEX_DIR SOURCE_DIR WORK_DIR
    CASE  signals-sqlite, signals-csv, signals-xlsx (each signal at each
          phase of the command), beside (two
          runs into one new database), ignored (started with SIGHUP and
          SIGINT ignored), starting (SIGINT before the command takes
          the signals), full (a full disk under the output),
          readonly (the output's directory read-only), worker (a worker
          killed), one (the run on one processor), names (names SQLite
          keeps in no file; field and file names of any byte), journal
          (killed as its tables go into a database, then the next run)

The runs are stopped at a phase by a korvex of the test's own on the PATH,
which runs the real one, tells the test where it is and holds the run
there: at korvex /s, in the middle of the listing, and after the listing's
end, where the command puts its output together and in place; or it sends
the signal itself as the command takes the listing's first block.

Exit 0 when every state is the one wanted, 77 when the case cannot run
here (ctest lists it as skipped), 1 otherwise.
"""
import os
import shutil
import signal
import sqlite3
import stat
import struct
import subprocess
import sys
import time
import urllib.parse
import zipfile

SKIP = 77
CASE, KORVEX_DIR, SOURCE_DIR, WORK = sys.argv[1:5]
COMMANDS = os.path.join(SOURCE_DIR, "python", "bin")
PROGRAMS = {"sqlite": "korvex-sqlite", "csv": "korvex-csv", "xlsx": "korvex-xlsx"}
OUTPUTS = {"sqlite": "out.db", "csv": "out.csv", "xlsx": "out.xlsx"}
SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE, signal.SIGKILL]
SCRATCH = ".korvex-run-"
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message, flush=True)


# -- Tables and the test's korvex. ---------------------------------------------

def make_table(path, records, name=b"PLACE"):
    """A table of a Character, a Numeric, a Date and a Logical field, its
    records unlike each other."""
    fields = [(name, b"C", 20, 0), (b"CODE", b"C", 5, 0), (b"AREA", b"N", 10, 2), (b"DAY", b"D", 8, 0),
              (b"OK", b"L", 1, 0)]
    length = 1 + sum(f[2] for f in fields)
    header = struct.pack("<B3BIHH20x", 3, 124, 1, 1, records, 32 + 32 * len(fields) + 1, length)
    for field_name, kind, size, decimals in fields:
        header += struct.pack("<11sc4xBB14x", field_name, kind, size, decimals)
    with open(path, "wb") as f:
        f.write(header + b"\r")
        for start in range(0, records, 10000):
            f.write(b"".join(b" %-20s%05d%10.2f%04d%02d%02d%s" % (b"place %d" % n, n % 100000, n / 7,
                                                                  1900 + n % 200, 1 + n % 12, 1 + n % 28,
                                                                  b"TF"[n % 2:n % 2 + 1])
                             for n in range(start, min(records, start + 10000))))
        f.write(b"\x1a")
    with open(os.path.splitext(path)[0] + ".cpg", "w") as f:
        f.write("UTF-8")


WRAPPER = r'''#!/usr/bin/python3
# The test's korvex: runs the real one, notes each start in LOG, and where
# PAUSE names the phase, marks MARK and waits there until MARK.go is made,
# or SECONDS (60 where none is named), then marks MARK.resumed and goes on
# (s: before korvex /s, m: after 64 KiB of the listing, end: once the
# listing is written); where SEND names a signal, sends it to the command
# as it hands on those 64 KiB, before the mark.
import ctypes, os, signal, sys, time
real, log, pause, mark, send, seconds = (os.environ.get(k, "") for k in ("REAL_KORVEX", "WRAP_LOG", "WRAP_PAUSE",
                                                                            "WRAP_MARK", "WRAP_SEND", "WRAP_SECONDS"))
phase = "s" if "/s" in sys.argv[1:] else "m"
if log:
    with open(log, "a") as f:
        f.write(phase + "\n")
def marked(what):
    with open(mark + "." + what, "w"):
        pass
def wait():
    deadline = time.monotonic() + float(seconds or 60)
    while not os.path.exists(mark + ".go") and time.monotonic() < deadline:
        time.sleep(0.002)
    marked("resumed")
if phase == "s":
    if pause == "s":
        marked("s")
        wait()
    os.execv(real, [real] + sys.argv[1:])
r, w = os.pipe()
pid = os.fork()
if pid == 0:
    ctypes.CDLL(None).prctl(1, signal.SIGKILL)
    os.dup2(w, 1)
    os.close(r)
    os.close(w)
    os.execv(real, [real] + sys.argv[1:])
os.close(w)
sent = 0
while True:
    data = os.read(r, 1 << 16)
    if not data:
        break
    os.write(1, data)
    sent += len(data)
    if pause == "m" and sent >= 1 << 16:
        if send:
            os.kill(os.getppid(), int(send))
        marked("m")
        wait()
        pause = ""
_, status = os.waitpid(pid, 0)
os.close(1)
if pause == "end":
    marked("end")
sys.exit(os.waitstatus_to_exitcode(status))
'''


def wrapper_dir():
    folder = os.path.join(WORK, "bin")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "korvex")
    with open(path, "w") as f:
        f.write(WRAPPER)
    os.chmod(path, 0o755)
    return folder


def environment(**wrap):
    env = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k != "LANG"}
    env["PATH"] = wrapper_dir() + os.pathsep + env.get("PATH", "")
    env["REAL_KORVEX"] = os.path.join(os.path.abspath(KORVEX_DIR), "korvex")
    env["LC_ALL"] = "C"
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    for key, value in wrap.items():
        env["WRAP_" + key.upper()] = value
    return env


def start(recipe, arguments, cpus=None, **wrap):
    command = [os.path.join(COMMANDS, PROGRAMS[recipe])] + arguments
    if cpus is not None:
        command = ["taskset", "-c", cpus] + command
    return subprocess.Popen(command, env=environment(**wrap), stdout=subprocess.PIPE, stderr=subprocess.PIPE)


# How long a run may take to reach a phase, or to end, on a machine that
# runs the whole suite beside it. The test's korvex holds a run at its
# phase for 60 s at most: a run that has gone on past it did not act on the
# signal sent there.
PATIENCE = 120


def ended(p, label):
    """The run's exit status and standard error once it ends; where it does
    not end in time, that is a failure, and the run is killed (its
    children die with it)."""
    try:
        _, err = p.communicate(timeout=PATIENCE)
    except subprocess.TimeoutExpired:
        fail("%s: the run did not end in %d s" % (label, PATIENCE))
        p.kill()
        _, err = p.communicate()
    return p.returncode, err


def reached(p, mark, label):
    """Waits for the mark the test's korvex makes at the phase: False, and a
    failure, where the run ends before, or does not get there in time."""
    deadline = time.monotonic() + PATIENCE
    while not os.path.exists(mark):
        if p.poll() is not None:
            fail("%s: the run ended (exit %d) before it reached its phase" % (label, p.returncode))
            return False
        if time.monotonic() > deadline:
            fail("%s: the run did not reach its phase in %d s" % (label, PATIENCE))
            return False
        time.sleep(0.002)
    return True


def run(recipe, arguments, label=None, **wrap):
    p = start(recipe, arguments, **wrap)
    return ended(p, label or "%s %s" % (PROGRAMS[recipe], " ".join(arguments)))


# -- The state a run leaves. ---------------------------------------------------

def output_state(recipe, path):
    """What the output holds: None where there is none; a database's tables
    and rows; a workbook's sheets (the parts that vary from run to run,
    its dates, aside); a CSV file's bytes."""
    if not os.path.lexists(path):
        return None
    if recipe == "sqlite":
        # A reader that may not write must read it: no journal to roll back.
        db = sqlite3.connect("file:%s?mode=ro" % urllib.parse.quote(os.fsencode(path)), uri=True)
        try:
            tables = [r[0] for r in db.execute("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")]
            return {t: db.execute('SELECT * FROM "%s" ORDER BY rowid' % t).fetchall() for t in tables}
        finally:
            db.close()
    if recipe == "xlsx" and zipfile.is_zipfile(path):
        with zipfile.ZipFile(path) as z:
            return {n: z.read(n) for n in z.namelist() if n != "docProps/core.xml"}
    with open(path, "rb") as f:
        return f.read()


def processes_of(marker):
    """The processes whose command line names marker (a path of this
    case's own): the command, its workers and their korvex."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                line = f.read()
            with open("/proc/%s/stat" % pid, "rb") as f:
                fields = f.read().rsplit(b")", 1)[1].split()
            state = fields[0]
            line += b" (state %s, parent %s)" % (state, fields[1])
        except OSError:
            continue
        if marker.encode() in line and state != b"Z":
            found.append((int(pid), line.replace(b"\0", b" ").decode("utf-8", "replace")))
    return found


def check_no_process(label, marker):
    """No process of the run outlives it by more than a moment."""
    deadline = time.monotonic() + 2
    while processes_of(marker) and time.monotonic() < deadline:
        time.sleep(0.02)
    left = processes_of(marker)
    if left:
        fail("%s: processes outlived the run: %r" % (label, left))
        for pid, _ in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


def check_state(label, folder, entries, recipe, out, want):
    """The folder holds exactly entries, and the output what want says."""
    got = sorted(os.listdir(folder))
    if got != sorted(entries):
        fail("%s: the folder holds %r, %r wanted" % (label, got, sorted(entries)))
    try:
        now = output_state(recipe, out)
    except (sqlite3.Error, zipfile.BadZipFile, OSError) as e:
        fail("%s: the output cannot be read: %s" % (label, e))
        return
    if now != want:
        fail("%s: the output is not the one wanted (%s)" % (label, "none" if now is None else "another"))


def one_line(label, err, *names):
    """A failure's message: one line, the command's name, the file named."""
    text = err.decode("utf-8", "replace")
    if text.count("\n") != 1 or not text.startswith("korvex-") or any(n not in text for n in names) or \
            SCRATCH in text or "Error" in text:
        fail("%s: %r, one line naming %r wanted" % (label, text, names))


def earlier_output(recipe, path, table):
    """An earlier output at path: for a database one with another table
    and an earlier copy of this one."""
    if recipe == "sqlite":
        db = sqlite3.connect(os.fsencode(path))
        db.execute("CREATE TABLE other (x TEXT)")
        db.execute("INSERT INTO other VALUES ('kept')")
        db.execute('CREATE TABLE "%s" (old INTEGER)' % os.path.splitext(os.path.basename(table))[0])
        db.execute('INSERT INTO "%s" VALUES (1)' % os.path.splitext(os.path.basename(table))[0])
        db.commit()
        db.close()
    else:
        with open(path, "wb") as f:
            f.write(b"an earlier output\n")
        os.chmod(path, 0o600)


def available():
    """The commands that can run here: korvex-xlsx needs XlsxWriter."""
    try:
        import xlsxwriter  # noqa: F401
        return list(PROGRAMS)
    except ImportError:
        print("XlsxWriter is not installed for %s (python3-xlsxwriter): korvex-xlsx is not tried" % sys.executable)
        return [r for r in PROGRAMS if r != "xlsx"]


def fresh(name):
    folder = os.path.join(WORK, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


# -- The cases. ----------------------------------------------------------------

def wanted_outputs(table, folder, recipes):
    """What an undisturbed run of each command writes over each earlier
    output (none, or one of earlier_output's)."""
    wanted = {}
    for recipe in recipes:
        for before in (False, True):
            out = os.path.join(folder, "want-%s-%d-%s" % (recipe, before, OUTPUTS[recipe]))
            if before:
                earlier_output(recipe, out, table)
            code, err = run(recipe, [table, out])
            if code != 0:
                fail("an undisturbed %s run: exit %d, %r" % (recipe, code, err))
            wanted[recipe, before] = output_state(recipe, out)
            os.unlink(out)
    return wanted


_MARKS = []


def stop_case(recipe, table, wanted, number, phase, before, delay, cpus=None):
    """A run stopped by the signal at the phase: it ends by the signal with
    the output as it was, or, where the output was whole before the signal
    came, with exit status 0 and the whole new output."""
    label = "%s stopped by %s at %s%s%s" % (recipe, signal.Signals(number).name, phase,
                                            " +%d ms" % (delay * 1000) if delay else "",
                                            " over an earlier output" if before else "")
    folder = fresh("stop")
    local = os.path.join(folder, os.path.basename(table))
    shutil.copy(table, local)
    shutil.copy(os.path.splitext(table)[0] + ".cpg", folder)
    out = os.path.join(folder, OUTPUTS[recipe])
    if before:
        earlier_output(recipe, out, local)
    entries = sorted(os.listdir(folder))
    earlier = output_state(recipe, out)
    # A mark of this run's own, which no other run of the test makes.
    _MARKS.append(None)
    mark = os.path.join(WORK, "mark-%d" % len(_MARKS))
    if phase == "block":
        # The test's korvex sends the signal itself, as the command's wait
        # for the listing's first block is over and the next begins: a
        # signal that comes between two reads must stop it all the same,
        # while korvex holds the listing.
        p = start(recipe, [local, out], cpus, pause="m", mark=mark, send=str(int(number)), seconds="10")
    else:
        p = start(recipe, [local, out], cpus, pause=phase, mark=mark)
        if not reached(p, mark + "." + phase, label):
            p.kill()
            p.communicate()
            check_no_process(label, folder)
            return "failed"
        if delay:
            time.sleep(delay)
        try:
            os.kill(p.pid, number)
        except ProcessLookupError:
            pass
    _, err = ended(p, label)
    check_no_process(label, folder)
    if os.path.exists(mark + ".resumed"):
        fail("%s: the run went on past its phase: the signal was not acted on while korvex held it" % label)
    if p.returncode == 0 and phase == "end":
        check_state(label + ", exit 0", folder, entries + ([OUTPUTS[recipe]] if not before else []), recipe,
                    out, wanted[recipe, before])
        return "whole"
    if p.returncode != -number:
        fail("%s: exit %d, %r; ended by the signal wanted" % (label, p.returncode, err))
    elif err and number != signal.SIGKILL:
        fail("%s: wrote %r" % (label, err))
    if mode_of(out) not in (None, 0o600, 0o644):
        fail("%s: the output's mode is %o" % (label, mode_of(out)))
    left = [e for e in os.listdir(folder) if e.startswith(SCRATCH)] if number == signal.SIGKILL else []
    journal = OUTPUTS[recipe] + "-journal"
    if recipe == "sqlite" and before and number == signal.SIGKILL and journal in os.listdir(folder):
        # Killed while its tables went into the database: SQLite's journal
        # is there, and the next that opens the database to write rolls
        # the transaction back; a reader that may not write cannot.
        db = sqlite3.connect(out)
        db.execute("SELECT count(*) FROM sqlite_master").fetchall()
        db.close()
        label += ", once rolled back"
        # A journal killed before its header was written (its first byte
        # 0) is no hot one: it stays until the next transaction, and
        # readers pass it over.
        if journal in os.listdir(folder):
            with open(os.path.join(folder, journal), "rb") as f:
                if f.read(1) in (b"", b"\0"):
                    left.append(journal)
    if number == signal.SIGKILL and phase == "end" and output_state(recipe, out) == wanted[recipe, before]:
        # Killed once its output was in place, as it was ending: nothing
        # can tell the run that it is done, and the output is whole.
        earlier = wanted[recipe, before]
        entries = sorted(set(entries) | {OUTPUTS[recipe]})
    check_state(label, folder, entries + left, recipe, out, earlier)
    if left:
        # What SIGKILL left, the next run beside it removes.
        code, err = run(recipe, [local, out])
        check_state(label + ", then a run", folder,
                    entries + ([OUTPUTS[recipe]] if not before else []), recipe, out, wanted[recipe, before])
    return "stopped"


def mode_of(path):
    try:
        return os.stat(path).st_mode & 0o7777
    except FileNotFoundError:
        return None


def case_signals(recipes):
    folder = fresh("tables")
    # Large enough to be shared among workers where the run may use more
    # than one processor, and to take a while to put together.
    table = os.path.join(folder, "places.dbf")
    make_table(table, 200000)
    wanted = wanted_outputs(table, folder, recipes)
    for recipe in recipes:
        for number in SIGNALS:
            for phase in ("s", "m", "block"):
                stop_case(recipe, table, wanted, number, phase, number == signal.SIGTERM, 0)
            # After the listing: while the command puts the output together,
            # and as it puts it in place; the last phase is reached in some
            # of these, and a signal after it leaves the run whole.
            seen = set()
            for delay in (0, 0.03, 0.1, 0.3, 0.6):
                seen.add(stop_case(recipe, table, wanted, number, "end", number != signal.SIGTERM, delay))
            print("%s, %s after the listing: %s" % (recipe, signal.Signals(number).name, " and ".join(sorted(seen))))


def case_beside():
    """Two runs into one new database: the second, of a small table, ends
    while the first, of a large one, runs."""
    folder = fresh("beside")
    big, small = os.path.join(folder, "big.dbf"), os.path.join(folder, "small.dbf")
    make_table(big, 200000)
    make_table(small, 3)
    out = os.path.join(folder, "all.db")
    want_small = None
    for stop in (True, False):
        label = "two runs into one new database, the first %s" % ("stopped" if stop else "whole")
        if os.path.exists(out):
            os.unlink(out)
        mark = os.path.join(WORK, "mark-%s" % ("stopped" if stop else "whole"))
        # Stopped, the first is held in its listing; whole, it is held at
        # the listing too (its scratch directory made) when the second
        # begins, and goes on once the second has ended.
        first = start("sqlite", [big, out], pause="m", mark=mark)
        if not reached(first, mark + ".m", label):
            first.kill()
            first.communicate()
            continue
        code, err = run("sqlite", [small, out], label + ", the second run")
        if code != 0:
            fail("%s: the second run: exit %d, %r" % (label, code, err))
        want_small = output_state("sqlite", out)
        if stop:
            first.send_signal(signal.SIGTERM)
            ended(first, label)
            if first.returncode != -signal.SIGTERM:
                fail("%s: exit %d" % (label, first.returncode))
            check_state(label, folder, ["all.db", "big.cpg", "big.dbf", "small.cpg", "small.dbf"], "sqlite", out,
                        want_small)
        else:
            with open(mark + ".go", "w"):
                pass
            ended(first, label)
            state = output_state("sqlite", out)
            if first.returncode != 0 or state is None or sorted(state) != ["big", "small"] or \
                    state["small"] != want_small["small"] or len(state["big"]) != 200000:
                fail("%s: exit %d, tables %r" % (label, first.returncode, sorted(state or {})))
            check_state(label, folder, ["all.db", "big.cpg", "big.dbf", "small.cpg", "small.dbf"], "sqlite", out,
                        state)
        check_no_process(label, folder)


def case_ignored():
    """A run started with SIGHUP and SIGINT ignored (under nohup, or as a
    script's background job), its whole process group sent both in the
    listing: it goes on, it and its workers and korvex, to exit 0 and the
    whole new output."""
    folder = fresh("ignored")
    # Large enough to be shared among workers where the run may use more
    # than two processors.
    table = os.path.join(folder, "places.dbf")
    make_table(table, 200000)
    recipes = available()
    wanted = wanted_outputs(table, folder, recipes)
    entries = sorted(os.listdir(folder))

    def ignoring():
        signal.signal(signal.SIGHUP, signal.SIG_IGN)
        signal.signal(signal.SIGINT, signal.SIG_IGN)
    for recipe in recipes:
        label = "%s started with SIGHUP and SIGINT ignored" % recipe
        out = os.path.join(folder, OUTPUTS[recipe])
        mark = os.path.join(WORK, "mark-%s" % recipe)
        p = subprocess.Popen([os.path.join(COMMANDS, PROGRAMS[recipe]), table, out],
                             env=environment(pause="m", mark=mark, seconds="10"), stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, preexec_fn=ignoring, start_new_session=True)
        if reached(p, mark + ".m", label):
            for number in (signal.SIGHUP, signal.SIGINT):
                os.killpg(p.pid, number)
            with open(mark + ".go", "w"):
                pass
        code, err = ended(p, label)
        if code != 0 or err:
            fail("%s: exit %d, %r" % (label, code, err))
        check_no_process(label, folder)
        check_state(label, folder, entries + [OUTPUTS[recipe]], recipe, out, wanted[recipe, False])
        if os.path.exists(out):
            os.unlink(out)
    return 0


# A module the commands import before they take the signals, in the test's
# own folder ahead of Python's: it sends the command SIGINT, as a Ctrl-C
# in its first moments does, then gives the real module.
EARLY_SIGINT = r'''import os, signal, sys
os.kill(os.getpid(), signal.SIGINT)
sys.path.remove(os.path.dirname(os.path.abspath(__file__)))
del sys.modules["argparse"]
import argparse
'''


def case_starting():
    """Ctrl-C as a command starts, before it takes the signals: it ends by
    SIGINT, saying nothing (no Python traceback), and leaves nothing."""
    folder = fresh("starting")
    table = os.path.join(folder, "places.dbf")
    make_table(table, 3)
    early = os.path.join(WORK, "early")
    os.makedirs(early)
    with open(os.path.join(early, "argparse.py"), "w") as f:
        f.write(EARLY_SIGINT)
    for recipe in available():
        label = "%s given SIGINT as it starts" % PROGRAMS[recipe]
        env = dict(environment(), PYTHONPATH=early)
        p = subprocess.run([os.path.join(COMMANDS, PROGRAMS[recipe]), table, os.path.join(folder, OUTPUTS[recipe])],
                           env=env, capture_output=True)
        if p.returncode != -signal.SIGINT or p.stderr:
            fail("%s: exit %d, %r; ended by SIGINT, saying nothing, wanted" % (label, p.returncode, p.stderr))
        if sorted(os.listdir(folder)) != ["places.cpg", "places.dbf"]:
            fail("%s: the folder holds %r" % (label, os.listdir(folder)))
    return 0


def mount_tmpfs(folder, size):
    if os.geteuid() != 0:
        return False
    os.makedirs(folder, exist_ok=True)
    return subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s" % size, "tmpfs", folder],
                          capture_output=True).returncode == 0


def case_full():
    """A disk that fills under the output: exit 1, one line naming the
    output, the output as it was, nothing else left. Where the run may use
    more than two processors, korvex-sqlite's workers fill the disk too,
    each in its part of the new database."""
    folder = fresh("full")
    table = os.path.join(folder, "places.dbf")
    make_table(table, 60000)
    shared = os.path.join(folder, "shared.dbf")
    make_table(shared, 200000)
    disk = os.path.join(folder, "disk")
    if not mount_tmpfs(disk, "2m"):
        print("not root, or tmpfs cannot be mounted here: a full disk is not tried")
        return SKIP
    try:
        for recipe, table in [(recipe, table) for recipe in available()] + [("sqlite", shared)]:
            for before in (False, True):
                label = "%s %s on a full disk%s" % (recipe, os.path.basename(table),
                                                   " over an earlier output" if before else "")
                for entry in os.listdir(disk):
                    os.unlink(os.path.join(disk, entry))
                out = os.path.join(disk, OUTPUTS[recipe])
                if before:
                    earlier_output(recipe, out, table)
                entries, earlier = sorted(os.listdir(disk)), output_state(recipe, out)
                code, err = run(recipe, [table, out])
                if code != 1:
                    fail("%s: exit %d" % (label, code))
                one_line(label, err, out)
                check_state(label, disk, entries, recipe, out, earlier)
                check_no_process(label, folder)
    finally:
        subprocess.run(["umount", disk])
    return 0


def case_readonly():
    """The output's directory read-only: exit 1, one line, nothing made."""
    folder = fresh("readonly")
    table = os.path.join(folder, "places.dbf")
    make_table(table, 100)
    shut = os.path.join(folder, "shut")
    mounted = mount_tmpfs(shut, "1m")
    if not mounted:
        os.makedirs(shut, exist_ok=True)
    for recipe in available():
        earlier_output(recipe, os.path.join(shut, "earlier-" + OUTPUTS[recipe]), table)
    if mounted:
        subprocess.run(["mount", "-o", "remount,ro", shut], check=True)
    else:
        os.chmod(shut, 0o555)
    try:
        entries = sorted(os.listdir(shut))
        for recipe in available():
            for name in (OUTPUTS[recipe], "earlier-" + OUTPUTS[recipe]):
                out = os.path.join(shut, name)
                label = "%s into a read-only directory, %s" % (recipe, name)
                earlier = output_state(recipe, out)
                code, err = run(recipe, [table, out])
                if code != 1:
                    fail("%s: exit %d" % (label, code))
                one_line(label, err, out)
                check_state(label, shut, entries, recipe, out, earlier)
    finally:
        if mounted:
            subprocess.run(["umount", shut])
        else:
            os.chmod(shut, 0o755)
    return 0


def case_worker():
    """A worker killed: the run fails with a line naming the table, and
    leaves the output as it was and nothing else."""
    if len(os.sched_getaffinity(0)) < 3:
        print("the run may use two processors or fewer: it starts no workers")
        return SKIP
    folder = fresh("worker")
    table = os.path.join(folder, "places.dbf")
    make_table(table, 200000)
    for recipe in ("sqlite", "csv"):
        for before in (False, True):
            label = "%s with a worker killed%s" % (recipe, " over an earlier output" if before else "")
            out = os.path.join(folder, OUTPUTS[recipe])
            if os.path.exists(out):
                os.unlink(out)
            if before:
                earlier_output(recipe, out, table)
            entries, earlier = sorted(os.listdir(folder)), output_state(recipe, out)
            mark = os.path.join(WORK, "mark-%s-%d" % (recipe, before))
            # The worker is killed while the listing waits; the run sees it
            # once the listing goes on.
            p = start(recipe, [table, out], pause="m", mark=mark)
            if not reached(p, mark + ".m", label):
                p.kill()
                p.communicate()
                continue
            workers = [pid for pid, line in processes_of(folder)
                       if line.startswith("/usr/bin/python3 " + os.path.join(COMMANDS, PROGRAMS[recipe]))
                       and pid != p.pid]
            if not workers:
                fail("%s: no worker found" % label)
                p.kill()
                p.communicate()
                continue
            os.kill(workers[0], signal.SIGKILL)
            with open(mark + ".go", "w"):
                pass
            _, err = ended(p, label)
            if p.returncode != 1:
                fail("%s: exit %d" % (label, p.returncode))
            one_line(label, err, table)
            check_no_process(label, folder)
            check_state(label, folder, entries, recipe, out, earlier)
    return 0


def case_one():
    """On one processor the run starts korvex once for the records, beside
    korvex /s, and writes what it writes on many."""
    folder = fresh("one")
    table = os.path.join(folder, "places.dbf")
    make_table(table, 200000)
    log = os.path.join(WORK, "korvex.log")
    cpu = str(sorted(os.sched_getaffinity(0))[0])
    for recipe in available():
        out = os.path.join(folder, OUTPUTS[recipe])
        states = []
        for cpus in (cpu, None):
            if os.path.exists(log):
                os.unlink(log)
            label = "%s on %s" % (recipe, "one processor" if cpus else "every processor")
            p = start(recipe, [table, out], cpus, log=log)
            _, err = ended(p, label)
            with open(log) as f:
                starts = sorted(f.read().split())
            if p.returncode != 0:
                fail("%s: exit %d, %r" % (label, p.returncode, err))
            if cpus and starts != ["m", "s"]:
                fail("%s: korvex started for %r" % (label, starts))
            states.append(output_state(recipe, out))
            os.unlink(out)
        if states[0] != states[1]:
            fail("%s: one processor and many write different outputs" % recipe)
    return 0


def case_names():
    """Names SQLite keeps in no file are refused, making nothing; field and
    file names of any byte are taken, and said in one line."""
    folder = fresh("names")
    table = os.path.join(folder, "places.dbf")
    make_table(table, 3)
    for name in ("", ":memory:", "file:x.db", "FILE:x.db?mode=memory"):
        p = subprocess.run([os.path.join(COMMANDS, "korvex-sqlite"), table, name], cwd=folder,
                           env=environment(), capture_output=True)
        label = "korvex-sqlite into %r" % name
        if p.returncode != 1:
            fail("%s: exit %d" % (label, p.returncode))
        one_line(label, p.stderr, name)
        if sorted(os.listdir(folder)) != ["places.cpg", "places.dbf"]:
            fail("%s: the folder holds %r" % (label, os.listdir(folder)))
    # Outputs that are no regular file, which a new file renamed over them
    # would replace: a FIFO, a device (as root), a link to the run's
    # standard output (a pipe), as /dev/stdout is.
    nodes = {"fifo": stat.S_IFIFO}
    os.mkfifo(os.path.join(folder, "fifo"))
    if os.geteuid() == 0:
        os.mknod(os.path.join(folder, "null"), 0o666 | stat.S_IFCHR, os.makedev(1, 3))
        nodes["null"] = stat.S_IFCHR
    os.symlink("/proc/self/fd/1", os.path.join(folder, "stdout"))
    nodes["stdout"] = stat.S_IFLNK
    for recipe in available():
        for node, kind in nodes.items():
            label = "%s into %s" % (PROGRAMS[recipe], node)
            code, err = run(recipe, [table, os.path.join(folder, node)], label)
            if code != 1:
                fail("%s: exit %d" % (label, code))
            one_line(label, err, os.path.join(folder, node))
            if sorted(os.listdir(folder)) != sorted(["places.cpg", "places.dbf"] + list(nodes)) or \
                    stat.S_IFMT(os.lstat(os.path.join(folder, node)).st_mode) != kind:
                fail("%s: the folder holds %r" % (label, os.listdir(folder)))
    for node in nodes:
        os.unlink(os.path.join(folder, node))
    # Field names with a line feed, a CR and both; a file name with them,
    # a control character and a byte that is no UTF-8; no .cpg, so that
    # the command names the file in a message.
    odd = os.fsdecode(b"a\nb\rc\x01 d\xff")
    path = os.path.join(folder, odd + ".dbf")
    fields = [b"A\nB", b"C\rD", b"E\r\nF"]
    header = struct.pack("<B3BIHH20x", 3, 124, 1, 1, 1, 32 + 32 * len(fields) + 1, 1 + 3 * len(fields))
    for field in fields:
        header += struct.pack("<11sc4xBB14x", field, b"C", 3, 0)
    with open(path, "wb") as f:
        f.write(header + b"\r" + b" abcdefghi" + b"\x1a")
    names = [f.decode() for f in fields]
    for recipe in available():
        out = os.path.join(folder, odd + "." + OUTPUTS[recipe].split(".")[1])
        code, err = run(recipe, [path[:-4], out])
        label = "%s on fields and a file named with line ends" % recipe
        if code != 0:
            fail("%s: exit %d, %r" % (label, code, err))
            continue
        lines = err.decode("utf-8", "replace").splitlines(keepends=True)
        if len(lines) != 1 or "names no code page" not in lines[0] or "a\\nb\\rc\\x01 d" not in lines[0]:
            fail("%s: said %r, one line naming the file wanted" % (label, err))
        if recipe == "sqlite":
            # The SQLite table's name is the file's, a byte that is no
            # UTF-8 as U+FFFD.
            stem = os.fsencode(odd).decode("utf-8", "replace")
            db = sqlite3.connect(out)
            got = [r[1] for r in db.execute('PRAGMA table_info("%s")' % stem)]
            rows = db.execute('SELECT * FROM "%s"' % stem).fetchall()
            db.close()
            if got != names or rows != [("abc", "def", "ghi")]:
                fail("%s: columns %r, rows %r" % (label, got, rows))
        elif recipe == "csv":
            with open(out, "rb") as f:
                data = f.read()
            if data != b'"A\nB","C\rD","E\r\nF"\r\nabc,def,ghi\r\n':
                fail("%s: %r" % (label, data))
        else:
            with zipfile.ZipFile(out) as z:
                sheet = z.read("xl/worksheets/sheet1.xml").decode()
            if any(n.replace("\r", "_x000D_") not in sheet for n in names):
                fail("%s: the header row lacks the names" % label)
        os.unlink(out)
    return 0


def hot_journal(path):
    """The journal at path holds a transaction to roll back: its header is
    written (SQLite takes one whose first byte is 0 for none)."""
    try:
        with open(path, "rb") as f:
            return f.read(1) not in (b"", b"\0")
    except FileNotFoundError:
        return False


def case_journal():
    """SIGKILL while the tables go into a database that was there, in the
    transaction (its journal written): the database is as it was to a
    writer, and the next run beside it, of either command, leaves it
    readable to a reader that may not write, with every table as before
    plus what that run wrote, and no journal nor anything else. The
    database's name holds what a URI quotes and a byte that is no UTF-8."""
    folder = fresh("journal")
    table = os.path.join(folder, "places.dbf")
    make_table(table, 200000)
    wanted = wanted_outputs(table, folder, ["sqlite"])
    name = os.fsdecode(b"out \xff?#%.db")
    out, journal = os.path.join(folder, name), os.path.join(folder, name + "-journal")
    for then in ("sqlite", "csv"):
        label = "sqlite killed in its transaction, then %s" % then
        # A kill that the machine's load delays past the commit is tried
        # again.
        for _ in range(3):
            for entry in os.listdir(folder):
                if entry not in ("places.dbf", "places.cpg"):
                    shutil.rmtree(os.path.join(folder, entry)) if os.path.isdir(os.path.join(folder, entry)) \
                        else os.unlink(os.path.join(folder, entry))
            earlier_output("sqlite", out, table)
            entries, earlier = sorted(os.listdir(folder)), output_state("sqlite", out)
            p = start("sqlite", [table, out])
            while not hot_journal(journal) and p.poll() is None:
                time.sleep(0.001)
            try:
                os.kill(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            p.communicate()
            check_no_process(label, folder)
            if p.returncode == -signal.SIGKILL and hot_journal(journal):
                break
        else:
            fail("%s: exit %d, %s; killed with the journal written wanted" % (
                label, p.returncode, "a journal" if os.path.exists(journal) else "no journal"))
            continue
        left = sorted(os.listdir(folder))
        scratch = [e for e in left if e.startswith(SCRATCH)]
        if left != sorted(entries + [name + "-journal"] + scratch) or len(scratch) != 1:
            fail("%s: the folder holds %r" % (label, left))
        # A writer, given a copy, rolls the journal back: the database is
        # as it was.
        aside = fresh("journal-aside")
        for suffix in ("", "-journal"):
            shutil.copy(out + suffix, os.path.join(aside, "out.db" + suffix))
        db = sqlite3.connect(os.path.join(aside, "out.db"))
        db.execute("SELECT count(*) FROM sqlite_master").fetchall()
        db.close()
        if output_state("sqlite", os.path.join(aside, "out.db")) != earlier or os.listdir(aside) != ["out.db"]:
            fail("%s: a writer does not find the database as it was" % label)
        shutil.rmtree(aside)
        next_out = out if then == "sqlite" else os.path.join(folder, OUTPUTS[then])
        code, err = run(then, [table, next_out])
        if code != 0:
            fail("%s: the next run: exit %d, %r" % (label, code, err))
        check_state(label + ", the next run", folder, entries + ([OUTPUTS[then]] if then != "sqlite" else []),
                    "sqlite", out, wanted["sqlite", True] if then == "sqlite" else earlier)
    return 0


def main():
    # Nothing of an earlier run of the test: its marks would stop a run
    # before its time.
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK, exist_ok=True)
    if CASE.startswith("signals-"):
        if CASE[len("signals-"):] not in available():
            return SKIP
        outcome = case_signals([CASE[len("signals-"):]])
    else:
        outcome = {"beside": case_beside, "ignored": case_ignored, "starting": case_starting, "full": case_full,
                   "readonly": case_readonly,
                   "worker": case_worker, "one": case_one, "names": case_names,
                   "journal": case_journal}[CASE]()
    print("%s: %d faults" % (CASE, len(failures)))
    if failures:
        return 1
    return outcome or 0


if __name__ == "__main__":
    sys.exit(main())
