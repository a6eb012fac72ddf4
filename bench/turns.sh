#!/usr/bin/env bash
# Several builds of the program and the floor program on one table, turn
# about: every round each takes a turn, in an order that moves on each round,
# each run with its output removed and the disk written back before it starts
# (untimed), the table read into the page cache before each round. Prints the
# floor's median time, and for each build its median time, the median of its
# round-by-round ratios to the floor and to the first build, with their spread
# (lowest to highest) and middle half. A build named twice (a copy of the same
# binary under another name) shows the machine's own spread.
#
#   bench/turns.sh ROUNDS TABLE BUILD...
#   WORK=/tmp/korvex-bench (where the output goes)
#   STDOUT=1 (each writes the listing to standard output in a file;
#   else into a named file)
set -euo pipefail
rounds=$1 table=$(realpath "$2")
shift 2
builds=()
for build in "$@"; do builds+=("$(realpath "$build")"); done
cd "$(dirname "$0")/.."
work=${WORK:-/tmp/korvex-bench}
mkdir -p "$work"
. bench/common.sh
build_bench
out=$work/turns-out.txt
"${builds[0]}" // "$table" "$out" 2> /dev/null
bytes=$(stat -c %s "$out")
whats=(floor "${!builds[@]}")
declare -A times
for ((round = 1; round <= rounds; round++)); do
  cat "$table" > /dev/null
  for ((k = 0; k < ${#whats[@]}; k++)); do
    what=${whats[$(((k + round) % ${#whats[@]}))]}
    if [ "$what" = floor ]; then
      command=("$floor" "$table" "$bytes")
    else
      command=("${builds[$what]}" // "$table")
    fi
    if [ "${STDOUT:-0}" = 1 ]; then
      s=$("$measure" 1 "$out" "$out" -- "${command[@]}" 2> /dev/null | cut -d ' ' -f 1)
    else
      s=$("$measure" 1 - "$out" -- "${command[@]}" "$out" 2> /dev/null | cut -d ' ' -f 1)
    fi
    times[$what]+="$s "
  done
done
rm -f "$out"
args=("${times[floor]}")
for i in "${!builds[@]}"; do args+=("${builds[$i]}" "${times[$i]}"); done
python3 - "${args[@]}" <<'PY'
import statistics, sys
floor = [float(x) for x in sys.argv[1].split()]
builds = [(sys.argv[i], [float(x) for x in sys.argv[i + 1].split()]) for i in range(2, len(sys.argv), 2)]
def cell(ratios):
    r = sorted(ratios)
    n = len(r)
    return "%.3f (%.2f–%.2f; middle half %.3f–%.3f)" % (statistics.median(r), r[0], r[-1], r[n // 4], r[(3 * n) // 4])
print("floor %.3f ms, %d rounds" % (statistics.median(floor) * 1000, len(floor)))
first = builds[0][1]
for name, t in builds:
    print("%s: %.3f ms, ÷ floor %s, ÷ the first %s" % (
        name, statistics.median(t) * 1000, cell(a / b for a, b in zip(t, floor)), cell(a / b for a, b in zip(t, first))))
PY
