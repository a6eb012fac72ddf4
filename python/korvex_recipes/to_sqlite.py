"""korvex-sqlite TABLE... DATABASE: each table into an SQLite table of its
own, named after the table's file (world.dbf: "world") or --name, replaced
where it is there already. The tables are built in a new database beside
it first; that one becomes the database where there is none, else its
tables go into the database in one transaction. A failed or stopped run
leaves the database as it was, and creates none. Character and Date fields become TEXT
(dates as yyyy-mm-dd), Numeric and Float ones INTEGER or REAL, Logical ones
BOOLEAN (1 or 0); missing values are NULL; deleted records are left out.
"""
import os
import sqlite3

from korvex_recipes import command, guard, names, output, sharing, stopping
from korvex_recipes.errors import TableError
from korvex_recipes.scratch import Scratch, failure
from korvex_recipes.table import Table

PROGRAM = "korvex-sqlite"


def column_type(field):
    if field.kind in ("N", "F"):
        return "INTEGER" if field.decimals == 0 else "REAL"
    return {"C": "TEXT", "D": "TEXT", "L": "BOOLEAN"}[field.kind]


def quoted(name):
    return '"' + name.replace('"', '""') + '"'


def create_statement(name, fields, schema="main"):
    return "CREATE TABLE %s.%s (%s)" % (schema, quoted(name), ", ".join("%s %s" % (quoted(f.name), column_type(f))
                                                               for f in fields))


class Rows:
    """Inserts blocks of rows into the table name of db."""

    def __init__(self, db, name, fields):
        # Many rows to a statement: SQLite then steps once for all of them.
        # 999 values are the most a statement takes in every SQLite version.
        self.db = db
        self.width = len(fields)
        self.per = max(1, min(100, 999 // self.width))
        row = "(%s)" % ", ".join("?" * self.width)
        self.insert_one = "INSERT INTO %s VALUES %s" % (quoted(name), row)
        self.insert_many = "INSERT INTO %s VALUES %s" % (quoted(name), ", ".join([row] * self.per))
        self.count = 0

    def add(self, columns):
        """Inserts a block's rows; gives the first and last rowid they took."""
        count = len(columns[0]) if columns else 0
        whole = count - count % self.per
        # The values row after row, each column put in its places at once.
        values = [None] * (whole * self.width)
        for i, column in enumerate(columns):
            values[i::self.width] = column[:whole]
        self.db.executemany(self.insert_many, zip(*[iter(values)] * (self.width * self.per)))
        self.db.executemany(self.insert_one, zip(*[column[whole:] for column in columns]))
        first = self.count + 1
        self.count += count
        return first, self.count


def _naming(database, step):
    """step, its failures naming the database: a worker's part database is
    the database's, to a user."""
    def named(*args):
        try:
            return step(*args)
        except sqlite3.Error as e:
            raise TableError("%s: %s" % (database, e)) from None
        except OSError as e:
            raise failure(database, e) from None
    return named


def _parts(table, name, folder, workers, database):
    """The table's blocks shared among so many workers, each writing those
    it is handed into a database of its own in folder: [(path, first,
    last)] of each block, in the table's order. A worker's failure names
    database."""
    create = create_statement(name, table.fields)

    def make(worker):
        # Nothing needs this database to outlive a crash.
        path = os.path.join(folder, "%d-%d.db" % (id(table), worker))
        part = sqlite3.connect(path, isolation_level=None)
        part.execute("PRAGMA journal_mode = OFF")
        part.execute("PRAGMA synchronous = OFF")
        # Its rows only go on at its end: a small cache does.
        part.execute("PRAGMA cache_size = -512")
        part.execute("BEGIN")
        part.execute(create)
        rows = Rows(part, name, table.fields)

        def finish():
            part.execute("COMMIT")
            part.close()
        return _naming(database, lambda index, columns: (path,) + rows.add(columns)), _naming(database, finish)
    placed = []
    sharing.run_shared(table, _naming(database, make), workers, lambda index, where: placed.append(where))
    return placed


def refuse_unstored(database):
    """Raises TableError for a name that SQLite keeps in no file of that
    name: none, :memory: (a database in memory) and a file: URI."""
    if database in ("", ":memory:") or database[:5].lower() == "file:":
        raise TableError("%r names no database file: give the file's name (./%s for a file of that name)"
                         % (database, database) if database else "an empty name names no database file")


def build(tables, named, path, folder, database):
    """The tables into a new database at path, which nothing needs to
    outlive a crash: no journal, no waiting for the disk. Failures name
    database."""
    db = sqlite3.connect(path, isolation_level=None)
    try:
        db.execute("PRAGMA journal_mode = OFF")
        db.execute("PRAGMA synchronous = OFF")
        for table, (_, name) in zip(tables, named):
            workers = sharing.shares(table)
            placed = _parts(table, name, folder, workers, database) if workers else []
            parts = {}
            for path, _, _ in placed:
                if path not in parts:
                    parts[path] = quoted("part%d" % len(parts))
                    db.execute("ATTACH DATABASE ? AS %s" % parts[path], (path,))
            db.execute("BEGIN")
            db.execute(create_statement(name, table.fields))
            if not workers:
                rows = Rows(db, name, table.fields)
                for columns in table.blocks():
                    rows.add(columns)
            # The workers' rows, in the table's order, copied by SQLite.
            for path, first, last in placed:
                db.execute("INSERT INTO main.%s SELECT * FROM %s.%s WHERE rowid BETWEEN ? AND ?"
                           % (quoted(name), parts[path], quoted(name)), (first, last))
            db.execute("COMMIT")
            # Copied, the parts go: the scratch directory holds one copy
            # of the rows, not two.
            for part_file, part in parts.items():
                db.execute("DETACH DATABASE %s" % part)
                os.unlink(part_file)
    finally:
        db.close()


def put_in_place(built, database, tables, named, scratch):
    """The built database becomes the database where there is none (a link:
    it never replaces one that another run made meanwhile); else its tables
    replace those of their names in the database, in one transaction, which
    a failure rolls back, and the next run after a SIGKILL (scratch notes
    the database for it)."""
    with stopping.held():
        if not os.path.lexists(database):
            try:
                os.link(built, database)
                stopping.done()
                return
            except FileExistsError:
                pass
    scratch.writes_into(database)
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
    output.refuse_unreplaceable(args.database)
    with Scratch(args.database) as scratch:
        built = os.path.join(scratch.path, "new.db")
        build(tables, named, built, scratch.path, args.database)
        put_in_place(built, args.database, tables, named, scratch)
    return 0


def main(argv=None):
    args = command.many_tables(PROGRAM, "dBASE tables into an SQLite database, each into an SQLite table "
                                        "named after its file.",
                               "database", "DATABASE", "the SQLite database, created where it is missing",
                               "SQLite table", argv)
    # An SQLite error is said as every other failure: the database, then why.
    return command.guarded(PROGRAM, lambda: run(args), args.database)
