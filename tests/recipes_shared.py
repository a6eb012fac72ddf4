#!/usr/bin/python3
"""Runs a data command as a large table runs it, on tables of any size: its
records shared among three workers (fewer where the run may use fewer
processors, none on one), in reads of 64 bytes, so that the blocks cut records and
values of every shape at every place.

  recipes_shared.py MODULES PROGRAM ARGUMENT...
    MODULES  the folder of the package korvex_recipes
    PROGRAM  korvex-sqlite, korvex-csv or korvex-xlsx
"""
import importlib
import sys

MODULES = {"korvex-sqlite": "to_sqlite", "korvex-csv": "to_csv", "korvex-xlsx": "to_xlsx"}


def main():
    modules, program = sys.argv[1:3]
    sys.dont_write_bytecode = True
    sys.path.insert(0, modules)
    from korvex_recipes import sharing, stream
    stream.BLOCK = 64
    sharing.SHARED_FROM = 0
    sharing.ALONE_UP_TO = 1
    sharing.MOST_WORKERS = 3
    command = importlib.import_module("korvex_recipes." + MODULES[program])
    return command.main(sys.argv[3:])


if __name__ == "__main__":
    sys.exit(main())
