"""korvex-sqlite TABLE... DATABASE: each table into an SQLite table of its
own, named after the table's file (world.dbf: "world") or --name, replaced
where it is there already. The tables are built in a new database beside
it first; that one becomes the database where there is none, else its
tables go into the database in one transaction. A failed or stopped run
leaves the database as it was, and creates none. Character and Date fields become TEXT
(dates as yyyy-mm-dd), Numeric and Float ones INTEGER or REAL, Logical ones
BOOLEAN (1 or 0); missing values are NULL; deleted records are left out.
"""
import itertools
import os
import sqlite3

from korvex_recipes import command, guard, names, sharing, stopping
from korvex_recipes.errors import TableError
from korvex_recipes.scratch import Scratch
from korvex_recipes.table import Table

PROGRAM = "korvex-sqlite"
# The databases one connection attaches at most, in SQLite's default build;
# the parts of the shared tables are attached for the one transaction.
_ATTACHED = 10


def column_type(field):
    if field.kind in ("N", "F"):
        return "INTEGER" if field.decimals == 0 else "REAL"
    return {"C": "TEXT", "D": "TEXT", "L": "BOOLEAN"}[field.kind]


def quoted(name):
    return '"' + name.replace('"', '""') + '"'


def create_statement(name, fields, schema="main"):
    return "CREATE TABLE %s.%s (%s)" % (schema, quoted(name), ", ".join("%s %s" % (quoted(f.name), column_type(f))
                                                               for f in fields))


def insert_blocks(db, name, fields, blocks):
    """Inserts the blocks' rows into the table name; for each block, its
    index and the first and last rowid it took."""
    # Many rows to a statement: SQLite then steps once for all of them.
    # 999 values are the most a statement takes in every SQLite version.
    per = max(1, min(100, 999 // len(fields)))
    row = "(%s)" % ", ".join("?" * len(fields))
    insert_one = "INSERT INTO %s VALUES %s" % (quoted(name), row)
    insert_many = "INSERT INTO %s VALUES %s" % (quoted(name), ", ".join([row] * per))
    placed, last = [], 0
    for index, columns in blocks:
        rows = list(zip(*columns))
        whole = len(rows) - len(rows) % per
        values = list(itertools.chain.from_iterable(rows[:whole]))
        db.executemany(insert_many, zip(*[iter(values)] * (len(fields) * per)))
        db.executemany(insert_one, rows[whole:])
        placed.append((index, last + 1, last + len(rows)))
        last += len(rows)
    return placed


def _parts(table, name, folder, workers):
    """The table's blocks shared among so many workers, each writing its own
    into a database of its own in folder: [(path, placed)] of each."""
    create = create_statement(name, table.fields)

    def work(worker, workers):
        # Nothing needs this database to outlive a crash.
        path = os.path.join(folder, "%d-%d.db" % (id(table), worker))
        part = sqlite3.connect(path, isolation_level=None)
        part.execute("PRAGMA journal_mode = OFF")
        part.execute("PRAGMA synchronous = OFF")
        part.execute("BEGIN")
        part.execute(create)
        placed = insert_blocks(part, name, table.fields, sharing.shared_blocks(table, worker, workers))
        part.execute("COMMIT")
        part.close()
        return path, placed
    return sharing.run_shared(table, work, workers)


def refuse_unstored(database):
    """Raises TableError for a name that SQLite keeps in no file of that
    name: none, :memory: (a database in memory) and a file: URI."""
    if database in ("", ":memory:") or database[:5].lower() == "file:":
        raise TableError("%r names no database file: give the file's name (./%s for a file of that name)"
                         % (database, database) if database else "an empty name names no database file")


def build(tables, named, path, folder):
    """The tables into a new database at path, which nothing needs to
    outlive a crash: no journal, no waiting for the disk."""
    db = sqlite3.connect(path, isolation_level=None)
    try:
        db.execute("PRAGMA journal_mode = OFF")
        db.execute("PRAGMA synchronous = OFF")
        attached, parts = 0, []
        for table, (_, name) in zip(tables, named):
            workers = sharing.shares(table)
            if workers > 1 and attached + workers <= _ATTACHED:
                parts.append(_parts(table, name, folder, workers))
                attached += workers
            else:
                parts.append(None)
        db.execute("BEGIN")
        attached = 0
        for table, (_, name), done in zip(tables, named, parts):
            db.execute(create_statement(name, table.fields))
            if done is None:
                insert_blocks(db, name, table.fields, enumerate(table.blocks()))
                continue
            # The workers' rows, in the table's order, copied by SQLite.
            ranges = []
            for path, placed in done:
                part = quoted("part%d" % attached)
                attached += 1
                db.execute("ATTACH DATABASE ? AS %s" % part, (path,))
                ranges += [(index, part, first, last) for index, first, last in placed]
            for _, part, first, last in sorted(ranges):
                db.execute("INSERT INTO main.%s SELECT * FROM %s.%s WHERE rowid BETWEEN ? AND ?"
                           % (quoted(name), part, quoted(name)), (first, last))
        db.execute("COMMIT")
    finally:
        db.close()


def put_in_place(built, database, tables, named):
    """The built database becomes the database where there is none (a link:
    it never replaces one that another run made meanwhile); else its tables
    replace those of their names in the database, in one transaction, which
    a failure rolls back."""
    with stopping.held():
        if not os.path.lexists(database):
            try:
                os.link(built, database)
                stopping.done()
                return
            except FileExistsError:
                pass
    db = sqlite3.connect(os.path.abspath(database), isolation_level=None)
    try:
        # A signal stops a long copy in its course.
        db.set_progress_handler(stopping.cutting, 10000)
        db.execute("ATTACH DATABASE ? AS built", (built,))
        # Deferred: the transaction writes the database only, and reads
        # the built one.
        db.execute("BEGIN")
        for table, (_, name) in zip(tables, named):
            db.execute("DROP TABLE IF EXISTS main.%s" % quoted(name))
            db.execute(create_statement(name, table.fields))
            db.execute("INSERT INTO main.%s SELECT * FROM built.%s" % (quoted(name), quoted(name)))
        with stopping.held():
            db.execute("COMMIT")
            stopping.done()
    finally:
        with stopping.held():
            if db.in_transaction:
                db.execute("ROLLBACK")
            db.close()


def run(args):
    refuse_unstored(args.database)
    tables = [Table(path, args.encoding, PROGRAM) for path in args.tables]
    guard.refuse_table_as_output(args.database, [t.file for t in tables])
    named = [(t.file, args.name if args.name is not None else names.file_stem(t.file)) for t in tables]
    names.refuse_clashes(named, names.sqlite_key, "SQLite table")
    if os.path.isdir(args.database):
        raise TableError("%s is a directory" % args.database)
    with Scratch(args.database) as scratch:
        built = os.path.join(scratch.path, "new.db")
        build(tables, named, built, scratch.path)
        put_in_place(built, args.database, tables, named)
    return 0


def main(argv=None):
    parser = command.parser(PROGRAM, "dBASE tables into an SQLite database, each into an SQLite table "
                                     "named after its file.")
    parser.add_argument("tables", nargs="+", metavar="TABLE",
                        help="a table (.dbf is added to a name without an extension)")
    parser.add_argument("database", metavar="DATABASE", help="the SQLite database, created where it is missing")
    parser.add_argument("--name", metavar="NAME", help="the SQLite table's name, where one table is given")
    command.add_encoding(parser)
    args = parser.parse_args(argv)
    if args.name is not None and len(args.tables) > 1:
        parser.error("--name names the SQLite table where one table is given")

    def guarded():
        try:
            return run(args)
        except sqlite3.Error as e:
            raise TableError("%s: %s" % (args.database, e)) from None
    return command.guarded(PROGRAM, guarded, args.database)
