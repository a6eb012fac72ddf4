"""korvex-codepage TABLE: the name of the table's code page, for iconv -f and
Python's encoding=, or a message and exit 1 where the table names none.

The .cpg file beside the table comes first (any case of its name, and the
forms GIS programs write: UTF-8, 65001, 1252, ANSI 1252, 88591, ISO-8859-1),
then the header's language driver byte (offset 29). This module holds the
only table of those bytes; every command reads it.
"""
import codecs
import os
import sys

# The language driver IDs that GDAL's shapefile driver reads (GDAL 3.6, as
# Debian 12 ships it), with 04, 68, 69, 7d, 7e, 97 and 98 from Microsoft's
# table "Code Pages Supported by Visual FoxPro". 0x57 is the writer's own
# Windows code page ("ANSI"): in western Europe 1252, and GDAL reads it as
# ISO 8859-1, of which 1252 is a superset in its printable characters.
LANGUAGE_DRIVERS = {}
for _name, _bytes in [
    ("cp437", "01 09 0b 0d 0f 11 15 18 19 1b"),
    ("cp850", "02 0a 0e 10 12 14 16 1a 1d 25 37"),
    ("cp1252", "03 57 58 59"),
    ("macintosh", "04"),
    ("cp865", "08 17 66"),
    ("cp932", "13 7b"),
    ("cp863", "1c 6c"),
    ("cp852", "1f 22 23 40 64 87"),
    ("cp860", "24"),
    ("cp866", "26 65"),
    ("cp936", "4d 7a"),
    ("cp949", "4e 79"),
    ("cp950", "4f 78"),
    ("cp874", "50 7c"),
    ("cp861", "67"),
    ("cp895", "68"),   # Kamenický: neither iconv nor Python converts it
    ("cp620", "69"),   # Mazovia: neither converts it
    ("cp737", "6a 86"),
    ("cp857", "6b 88"),
    ("cp1255", "7d"),
    ("cp1256", "7e"),
    ("mac-cyrillic", "96"),
    ("mac-centraleurope", "97"),  # iconv only
    ("mac-greek", "98"),          # Python only
    ("cp1250", "c8"),
    ("cp1251", "c9"),
    ("cp1254", "ca"),
    ("cp1253", "cb"),
    ("cp1257", "cc"),
]:
    for _byte in _bytes.split():
        LANGUAGE_DRIVERS[int(_byte, 16)] = _name

LANGUAGE_DRIVER_OFFSET = 29


def cpg_file(table):
    """The .cpg file beside the table, any case of its name, or None."""
    directory, name = os.path.split(table)
    stem = os.path.splitext(name)[0]
    exact = os.path.join(directory, stem + ".cpg")
    if os.path.isfile(exact):
        return exact
    try:
        entries = sorted(os.listdir(directory or "."))
    except OSError:
        return None
    wanted = (stem + ".cpg").casefold()
    for entry in entries:
        path = os.path.join(directory, entry)
        if entry.casefold() == wanted and os.path.isfile(path):
            return path
    return None


def cpg_name(text):
    """The code page a .cpg file's text names, or None."""
    word = text.strip().strip("\ufeff").strip()
    upper = word.upper()
    for prefix in ("ANSI ", "OEM ", "WINDOWS-", "CP", "IBM"):
        if upper.startswith(prefix) and upper[len(prefix):].strip().isdigit():
            upper = upper[len(prefix):].strip()
    if upper.isdigit():
        if upper == "65001":
            return "UTF-8"
        if upper.startswith("8859") and len(upper) > 4:
            return "ISO-8859-" + str(int(upper[4:]))
        name = "cp" + str(int(upper))
    else:
        name = word
    try:
        known = codecs.lookup(name).name
    except LookupError:
        return None
    if known == "utf-8":
        return "UTF-8"
    return name if name.startswith("cp") else known


def codepage(table):
    """(name, None) for the table's code page, or (None, why) where it names none."""
    cpg = cpg_file(table)
    unread = ""
    if cpg is not None:
        with open(cpg, "rb") as f:
            text = f.read(256).decode("latin-1")
        name = cpg_name(text)
        if name is not None:
            return name, None
        unread = "its .cpg file names no code page known here (%s), and " % text.strip()
    with open(table, "rb") as f:
        header = f.read(LANGUAGE_DRIVER_OFFSET + 1)
    if len(header) <= LANGUAGE_DRIVER_OFFSET:
        return None, unread + "its header is too short for a language driver byte"
    byte = header[LANGUAGE_DRIVER_OFFSET]
    if byte in LANGUAGE_DRIVERS:
        return LANGUAGE_DRIVERS[byte], None
    if byte == 0:
        return None, unread + "its language driver byte is 00, which names none"
    return None, unread + "its language driver byte %02x is none of the known ones" % byte


USAGE = "usage: korvex-codepage TABLE\n"
HELP = (USAGE + "\n"
        "The name of the table's code page, which iconv -f and Python's encoding= take: from the\n"
        ".cpg file beside the table (any case of its name), else from the language driver byte at\n"
        "offset 29 of its header. .dbf is added to a name without an extension.\n\n"
        "exit status: 0 with the name on standard output, 1 where the table names none or cannot\n"
        "be read (one line on standard error says why), 2 for wrong arguments\n")


def main(argv=None):
    args = sys.argv[1:] if argv is None else argv
    if args in (["--help"], ["-h"]):
        sys.stdout.write(HELP)
        return 0
    if args[:1] == ["--"]:
        args = args[1:]
    elif args and args[0].startswith("-"):
        args = []
    if len(args) != 1:
        sys.stderr.write(USAGE)
        return 2
    table = args[0]
    if not os.path.splitext(os.path.basename(table))[1]:
        table += ".dbf"
    try:
        name, why = codepage(table)
    except OSError as e:
        sys.stderr.write("korvex-codepage: %s: %s\n" % (table, e.strerror))
        return 1
    if name is None:
        sys.stderr.write("korvex-codepage: %s names no code page: %s\n" % (table, why))
        return 1
    print(name)
    return 0
