#!/usr/bin/env bash
# Two builds of the program on one table, turn about (bench/turns.sh): A's
# ratio to B is its ratio "÷ the first". Timing a binary against itself shows
# the machine's own spread.
#
#   bench/ab.sh ROUNDS TABLE A B [stdout]
#   (stdout: the listing to standard output in a file; else into a named file)
#   WORK=/tmp/korvex-bench (where the output goes)
set -euo pipefail
[ "${5:-named}" = stdout ] && export STDOUT=1
exec "$(dirname "$0")/turns.sh" "$1" "$2" "$4" "$3"
