#!/usr/bin/env bash
# Two builds of the program on one table, turn about: A and B take turns
# round after round, the order flipped each round, each run with its output
# removed and the disk written back before it starts (untimed), the table
# read into the page cache before each round. Prints the median of the
# round-by-round ratios A ÷ B, their spread (lowest to highest) and middle
# half, each one's median time, and the best turn of A ÷ the best of B. Timing
# a binary against itself shows the machine's own spread.
#
#   bench/ab.sh ROUNDS TABLE A B [stdout]
#   (stdout: the listing to standard output in a file; else into a named file)
#   WORK=/tmp/korvex-bench (where the output goes)
set -euo pipefail
rounds=$1 table=$(realpath "$2") a=$(realpath "$3") b=$(realpath "$4") mode=${5:-named}
cd "$(dirname "$0")/.."
work=${WORK:-/tmp/korvex-bench}
mkdir -p "$work"
. bench/common.sh
build_bench
out=$work/ab-out.txt
times_a='' times_b=''
for ((round = 1; round <= rounds; round++)); do
  cat "$table" > /dev/null
  if ((round % 2)); then order="a b"; else order="b a"; fi
  for which in $order; do
    k=$a
    [ "$which" = b ] && k=$b
    if [ "$mode" = stdout ]; then
      s=$("$measure" 1 "$out" "$out" -- "$k" // "$table" 2> /dev/null | cut -d ' ' -f 1)
    else
      s=$("$measure" 1 - "$out" -- "$k" // "$table" "$out" 2> /dev/null | cut -d ' ' -f 1)
    fi
    if [ "$which" = a ]; then times_a+="$s "; else times_b+="$s "; fi
  done
done
rm -f "$out"
python3 - "$times_a" "$times_b" <<'PY'
import statistics, sys
a = [float(x) for x in sys.argv[1].split()]
b = [float(x) for x in sys.argv[2].split()]
r = sorted(x / y for x, y in zip(a, b))
n = len(r)
print("A ÷ B %.3f (%.2f–%.2f; middle half %.3f–%.3f), A %.1f ms, B %.1f ms, best A ÷ best B %.3f, %d rounds" % (
    statistics.median(r), r[0], r[-1], r[n // 4], r[(3 * n) // 4],
    statistics.median(a) * 1000, statistics.median(b) * 1000, min(a) / min(b), n))
PY
