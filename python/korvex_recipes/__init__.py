"""The data commands of KORVEX: a dBASE table, listed by korvex, into SQLite
(to_sqlite), a CSV file (to_csv), a workbook (to_xlsx) and pandas
(korvex_frame, beside this package).

Where each job lives:
  errors      TableError, the one failure they report
  korvex      starting korvex and reading its failure
  structure   korvex /s parsed, and the field descriptors
  codepage    the code page a table names (korvex-codepage)
  values      the value rules: numbers, dates, logicals, text
  stream      the mask listing's stream, cut into records and values
  table       a table's fields and its records, a block at a time
  sharing     the one listing's blocks shared among worker processes
  guard       the output guard: no output on a table (refuse_table_as_output)
  names       the names of SQLite tables and sheets, and their clashes
  output      a file replaced only when the new one is whole
  scratch     what a run writes before its output is whole, and its sweep
  stopping    how a signal stops a run: through its clean-up, never in one
  children    child processes that end with the run
  command     what the commands share: their arguments, messages, exit
"""
