"""The names a table takes in a database or a workbook, and the rule that
no two tables of one run take the same one."""
import os

from korvex_recipes.errors import TableError

# Sheet names: at most 31 characters, none of these, not beginning or
# ending with an apostrophe, and not History, which Excel keeps for itself.
SHEET_LIMIT = 31
_SHEET_FORBIDDEN = str.maketrans({c: "_" for c in "[]:*?/\\"})
_RESERVED_SHEET = "history"
_ASCII_LOWER = str.maketrans("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz")


def file_stem(path):
    """The name of the table's file without its extension, as the bytes it
    is (world.dbf: world), whatever the locale."""
    return os.fsencode(os.path.splitext(os.path.basename(path))[0]).decode("utf-8", "replace")


def sheet_name(name):
    """name as a sheet may be named."""
    name = name.translate(_SHEET_FORBIDDEN)[:SHEET_LIMIT]
    if name.startswith("'"):
        name = "_" + name[1:]
    if name.endswith("'"):
        name = name[:-1] + "_"
    if name.casefold() == _RESERVED_SHEET:
        name = name[:-1] + "_"
    return name or "_"


def sqlite_key(name):
    """SQLite takes two names for one where they differ only in the case of
    ASCII letters."""
    return name.translate(_ASCII_LOWER)


def sheet_key(name):
    """A spreadsheet takes two sheet names for one where they differ only in
    case, of any letter."""
    return name.casefold()


def refuse_clashes(named, key, what):
    """named: (table's file, name) for each table. Raises TableError, naming
    both files, where two would take the same name by key. what says what
    the name is ("SQLite table", "sheet")."""
    seen = {}
    for file, name in named:
        if key(name) in seen:
            first, taken = seen[key(name)]
            raise TableError("%s and %s would both be the %s %s: give one table at a time, named with --name NAME"
                             % (first, file, what, taken if taken == name else "%s (%s)" % (taken, name)))
        seen[key(name)] = (file, name)
