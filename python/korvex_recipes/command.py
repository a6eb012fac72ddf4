"""What the commands share: their arguments, and how a run ends: the one
line a failed run writes, and the signal that ends a stopped one."""
import argparse
import os
import sys

from korvex_recipes import stopping
from korvex_recipes.errors import TableError, one_line
from korvex_recipes.scratch import PREFIX

EXIT_STATUS = ("exit status: 0 when the output is whole, 1 when the run failed (one line on standard "
               "error says why, and the output is left as it was), 2 for wrong arguments; a run stopped by "
               "a signal leaves the output as it was and ends by that signal")


def parser(program, description):
    return argparse.ArgumentParser(prog=program, description=description, epilog=EXIT_STATUS)


def add_encoding(parser):
    parser.add_argument("--encoding", metavar="NAME",
                        help="the tables' code page, over what each names itself (Python's name for it)")


def many_tables(program, description, output, metavar, output_help, named, argv):
    """The arguments of a command that takes tables and one output (its
    dest), and --name for the one table's name in it (named: what it names)."""
    made = parser(program, description)
    made.add_argument("tables", nargs="+", metavar="TABLE",
                      help="a table (.dbf is added to a name without an extension)")
    made.add_argument(output, metavar=metavar, help=output_help)
    made.add_argument("--name", metavar="NAME", help="the %s's name, where one table is given" % named)
    add_encoding(made)
    args = made.parse_args(argv)
    if args.name is not None and len(args.tables) > 1:
        made.error("--name names the %s where one table is given" % named)
    return args


def _message(e, output):
    """The words of a failure: the file a user named and the reason."""
    if isinstance(e, OSError):
        name = e.filename if e.filename is not None else output
        if isinstance(name, bytes):
            name = os.fsdecode(name)
        if name is not None and (PREFIX in str(name) or str(name).startswith("/proc/")):
            name = output
        reason = e.strerror or os.strerror(e.errno) if e.errno else str(e)
        return "%s: %s" % (name, reason) if name else reason
    if isinstance(e, MemoryError):
        return "%s: out of memory" % output if output else "out of memory"
    text = str(e) or "failed"
    return "%s: %s" % (output, text) if output else text


def _end_if_stopped():
    """A run stopped by a signal ends by it, said nothing."""
    number = stopping.pending()
    if number is not None:
        stopping.leaving()
        try:
            sys.stderr.flush()
        except OSError:
            pass
        stopping.end_by(number)


def guarded(program, run, output=None):
    """Runs run(), turning a failure into its one line and exit status 1:
    korvex's own, as it wrote it, where it gave one. A run stopped by a
    signal says nothing, and ends by that signal once it has cleaned up.
    What the libraries' objects would say as they are dropped after a
    failure is not said."""
    stopping.install()
    try:
        return run()
    except stopping.Stopped:
        _end_if_stopped()
    except TableError as e:
        _end_if_stopped()
        sys.stderr.flush()
        if e.korvex:
            sys.stderr.buffer.write(e.korvex)
        else:
            sys.stderr.write("%s: %s\n" % (program, one_line(str(e))))
        sys.stderr.flush()
        sys.unraisablehook = lambda unraisable: None
    except Exception as e:  # noqa: B902 -- every failure is one line
        _end_if_stopped()
        sys.stderr.write("%s: %s\n" % (program, one_line(_message(e, output))))
        sys.stderr.flush()
        sys.unraisablehook = lambda unraisable: None
    finally:
        _end_if_stopped()
    return 1
