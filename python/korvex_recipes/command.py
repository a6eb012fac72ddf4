"""What the commands share: their arguments, and the one line they write
when a run fails."""
import argparse
import sys

from korvex_recipes.errors import TableError

EXIT_STATUS = ("exit status: 0 when the output is whole, 1 when the run failed (one line on standard "
               "error says why, and the output is left as it was), 2 for wrong arguments")


def parser(program, description):
    return argparse.ArgumentParser(prog=program, description=description, epilog=EXIT_STATUS)


def add_encoding(parser):
    parser.add_argument("--encoding", metavar="NAME",
                        help="the tables' code page, over what each names itself (Python's name for it)")


def guarded(program, run):
    """Runs run(), turning a failure into its message and exit status 1:
    korvex's own, as it wrote it, where it gave one."""
    try:
        return run()
    except OSError as e:
        name = e.filename if e.filename is not None else ""
        sys.stderr.write("%s: %s%s\n" % (program, "%s: " % name if name else "", e.strerror or e))
        return 1
    except TableError as e:
        sys.stderr.flush()
        if e.korvex:
            sys.stderr.buffer.write(e.korvex)
        else:
            sys.stderr.write("%s: %s\n" % (program, e))
        sys.stderr.flush()
        return 1
