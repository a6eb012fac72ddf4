#!/usr/bin/python3
"""The two Debian packages as a user gets them: built from the build
directory with cpack, unpacked into a root of the test's own (dpkg-deb -x),
and every command run from there, as the installed layout implies: the
commands from the root's /usr/bin on the PATH (nothing else on it), the
module from the root's /usr/lib/python3/dist-packages.

  installed_test.py BUILD_DIR SOURCE_DIR WORK_DIR
  installed_test.py --installed PREFIX MODULE_DIR SOURCE_DIR WORK_DIR
      (what an install put in place: the packages with PREFIX /usr, or
      cmake --install; MODULE_DIR is where the Python module must be found)

Each command answers --help, and makes one real output from examples/
copied into a directory of the user's own; its figures are checked against
what this file reads from the table's bytes. The tool's package holds no
Python; the commands' package depends on the tool of its own version and on
python3. The byte-compiled files a package's postinst makes are used as
they are: no run writes one, nor anything else, into the root.

Exit 0 when all holds, 77 when what the test needs is missing (ctest lists
it as skipped), 1 otherwise.
"""
import glob
import os
import re
import shutil
import sqlite3
import struct
import subprocess
import sys
import zipfile

SKIP = 77
COMMANDS = ["korvex-sqlite", "korvex-csv", "korvex-xlsx", "korvex-codepage"]
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def skip(reason):
    print(reason)
    sys.exit(SKIP)


# -- What the table's bytes say, read here. -------------------------------

def table_facts(path):
    """The listed fields' names and the number of records not deleted."""
    with open(path, "rb") as f:
        data = f.read()
    count, header_length, record_length = struct.unpack_from("<IHH", data, 4)
    names = []
    for at in range(32, header_length - 1, 32):
        if data[at] == 0x0D:
            break
        name = data[at:at + 11].split(b"\0", 1)[0].decode("ascii")
        if chr(data[at + 11]) in "CNFDL":
            names.append(name)
    kept = 0
    for i in range(count):
        at = header_length + i * record_length
        if at + record_length > len(data):
            break
        kept += data[at] != 0x2A
    return names, kept


def imports(python, module):
    return subprocess.run([python, "-c", "import " + module], capture_output=True).returncode == 0


# -- The root: unpacked packages, or the system itself. -------------------

def packages(build, work):
    """Builds the packages into work/packages; the tool's and the commands'."""
    if shutil.which("dpkg-deb") is None:
        skip("dpkg-deb is not installed (dpkg)")
    out = os.path.join(work, "packages")
    config = os.path.join(build, "CPackConfig.cmake")
    cpack = subprocess.run(["cpack", "--config", config, "-G", "DEB", "-B", out], capture_output=True, text=True)
    if cpack.returncode != 0:
        print(cpack.stdout + cpack.stderr)
        sys.exit(1)
    tool = glob.glob(os.path.join(out, "korvex_*.deb"))
    commands = glob.glob(os.path.join(out, "korvex-python_*_all.deb"))
    if len(tool) != 1 or len(commands) != 1:
        print("cpack made %s" % os.listdir(out))
        sys.exit(1)
    return tool[0], commands[0]


def field(deb, name):
    return subprocess.run(["dpkg-deb", "-f", deb, name], capture_output=True, text=True).stdout.strip()


def check_packages(tool, commands):
    version = field(tool, "Version")
    files = subprocess.run(["dpkg-deb", "-c", tool], capture_output=True, text=True).stdout
    python_files = [line for line in files.splitlines() if re.search(r"python|\.py$|__pycache__", line)]
    if python_files:
        fail("the tool's package holds Python: %s" % python_files)
    if "python" in field(tool, "Depends"):
        fail("the tool's package depends on Python: " + field(tool, "Depends"))
    wanted = {"Depends": "korvex (= %s), python3" % version,
              "Recommends": "python3-pandas, python3-xlsxwriter",
              "Architecture": "all", "Version": version}
    for name, value in wanted.items():
        if field(commands, name) != value:
            fail("the commands' package's %s is %r, not %r" % (name, field(commands, name), value))
    listing = subprocess.run(["dpkg-deb", "-c", commands], capture_output=True, text=True).stdout
    if "__pycache__" in listing or ".pyc" in listing:
        fail("the commands' package holds byte-compiled files")


def unpack(debs, root):
    for deb in debs:
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
    # As the package's postinst does (py3compile), so that the module is
    # used as installed: compiled once, never written at run time.
    site = os.path.join(root, "usr/lib/python3/dist-packages")
    compile = ["py3compile", site] if shutil.which("py3compile") else ["/usr/bin/python3", "-m", "compileall", "-q", site]
    subprocess.run(compile, check=True)


def snapshot(root):
    found = set()
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            found.add((path, os.path.getmtime(path) if not os.path.islink(path) else 0))
    return found


# -- The commands, run from the root. -------------------------------------

def run(env, work, words, code=0):
    r = subprocess.run(words, cwd=work, env=env, capture_output=True, text=True)
    if r.returncode != code:
        fail("%s: exit %d, not %d: %s%s" % (" ".join(words), r.returncode, code, r.stdout, r.stderr))
    return r


def check_commands(usr, module_dir, source, work, scratch):
    python = "/usr/bin/python3"
    env = {"PATH": os.path.join(usr, "bin"), "LC_ALL": "C.UTF-8", "HOME": os.environ.get("HOME", work)}
    # A build under the sanitizers runs with the options its suite runs with.
    env.update({k: v for k, v in os.environ.items() if re.match(r"(ASAN|LSAN|UBSAN)_OPTIONS$", k)})
    if scratch:
        env.update({"PYTHONPATH": module_dir, "PYTHONNOUSERSITE": "1", "HOME": work})
    mine = os.path.join(work, "mine")
    shutil.copytree(os.path.join(source, "examples"), os.path.join(mine, "examples"))

    for command in COMMANDS + ["korvex"]:
        if not os.access(os.path.join(usr, "bin", command), os.X_OK):
            fail("%s is not in %s/bin" % (command, usr))
    for command in COMMANDS:
        if not os.path.exists(os.path.join(usr, "share/man/man1", command + ".1.gz")):
            fail("%s has no manual page" % command)
        r = run(env, mine, [command, "--help"])
        if command not in r.stdout or r.stderr:
            fail("%s --help wrote %r to standard output and %r to standard error" % (command, r.stdout, r.stderr))

    names, kept = table_facts(os.path.join(mine, "examples/towns.dbf"))
    r = run(env, mine, ["korvex-codepage", "examples/towns.dbf"])
    with open(os.path.join(mine, "examples/towns.cpg")) as f:
        if r.stdout != "cp%s\n" % f.read().strip():
            fail("korvex-codepage examples/towns.dbf wrote %r" % r.stdout)

    run(env, mine, ["korvex-sqlite", "examples/towns", "towns.db"])
    if os.path.exists(os.path.join(mine, "towns.db")):
        db = sqlite3.connect(os.path.join(mine, "towns.db"))
        columns = [row[1] for row in db.execute('PRAGMA table_info("towns")')]
        rows = db.execute('SELECT count(*) FROM "towns"').fetchone()[0]
        db.close()
        if (columns, rows) != (names, kept):
            fail("korvex-sqlite made %s with %d rows, not %s with %d" % (columns, rows, names, kept))

    run(env, mine, ["korvex-csv", "examples/towns", "towns.csv"])
    if os.path.exists(os.path.join(mine, "towns.csv")):
        with open(os.path.join(mine, "towns.csv"), newline="") as f:
            lines = f.read().splitlines()
        if lines[:1] != [",".join(names)] or len(lines) != kept + 1:
            fail("korvex-csv wrote %d lines, the first %r" % (len(lines), lines[:1]))

    if imports(python, "xlsxwriter"):
        run(env, mine, ["korvex-xlsx", "examples/towns", "towns.xlsx"])
        if os.path.exists(os.path.join(mine, "towns.xlsx")):
            with zipfile.ZipFile(os.path.join(mine, "towns.xlsx")) as book:
                sheet = book.read("xl/worksheets/sheet1.xml").decode("utf-8")
            if sheet.count("<row ") != kept + 1:
                fail("korvex-xlsx wrote %d rows, not %d" % (sheet.count("<row "), kept + 1))
    else:
        print("NOTE: XlsxWriter is not installed for %s (python3-xlsxwriter): korvex-xlsx ran --help only" % python)

    if imports(python, "pandas"):
        r = run(env, mine, [python, "-c", "import korvex_frame\n"
                            "frame = korvex_frame.read_dbf('examples/towns.dbf')\n"
                            "print(korvex_frame.__file__)\nprint(len(frame), ','.join(frame.columns))"])
        wanted = [os.path.join(module_dir, "korvex_frame.py"), "%d %s" % (kept, ",".join(names))]
        if r.stdout.splitlines() != wanted:
            fail("the frame's module answered %r, not %r" % (r.stdout, wanted))
    else:
        print("NOTE: pandas is not installed for %s (python3-pandas): the frame was not read" % python)


def check_links(usr):
    """Every link of the installed documents leads to an installed file."""
    docs = os.path.join(usr, "share/doc/korvex")
    for document in ["README.md", "troubleshooting.md", "recipes/README.md"]:
        with open(os.path.join(docs, document)) as f:
            text = f.read()
        folder = os.path.dirname(os.path.join(docs, document))
        for target in re.findall(r"\]\(([^)#]+)(?:#[^)]*)?\)", text):
            if not re.match(r"[a-z]+:", target) and not os.path.exists(os.path.join(folder, target)):
                fail("the installed %s links to %s, which is not installed" % (document, target))


def main():
    if not os.access("/usr/bin/python3", os.X_OK):
        skip("/usr/bin/python3 is not installed")
    scratch = sys.argv[1] != "--installed"
    if not scratch:
        usr, module_dir, source, work = sys.argv[2:6]
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        root = None
    else:
        build, source, work = sys.argv[1:4]
        if os.environ.get("KORVEX_CROSS_BUILD"):
            skip("a cross build's packages run on their own architecture (packaging/cross-test.sh lints them)")
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        tool, commands = packages(build, work)
        check_packages(tool, commands)
        root = os.path.join(work, "root")
        unpack([tool, commands], root)
        usr = os.path.join(root, "usr")
        module_dir = os.path.join(usr, "lib/python3/dist-packages")
    before = snapshot(root) if scratch else None
    check_commands(usr, module_dir, source, work, scratch)
    check_links(usr)
    if scratch:
        after = snapshot(root)
        for path, _ in sorted(after - before):
            fail("a run wrote %s" % path)
        for path, _ in sorted(before - after):
            fail("a run removed %s" % path)
    if failures:
        print("%d failures" % len(failures))
        sys.exit(1)
    print("the installed commands work")


main()
