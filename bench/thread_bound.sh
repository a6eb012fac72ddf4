#!/usr/bin/env bash
# Where the writer thread starts to pay: the tabular listing into a named
# file, of listings from 1 to 100 MB, by three builds: the thread started at
# every size (KORVEX_THREAD_KIB=0), the same without the thread (and so with
# the same blocks: KORVEX_WITHOUT=writer_thread), and the build as committed
# (its bound, WritableFile::kThreadBytes, with the small blocks below it). On
# all the processors the script may use and on the first two of them
# (`taskset`). The builds take turns round after round, in an order that
# moves on each round, each run with its output removed and the disk written
# back before it starts; the table is read into the page cache before its
# turns. Prints each size's median time without the thread and the medians
# and spreads (lowest to highest, and the middle half) of the ratios in the
# same round: thread on ÷ off, and committed ÷ off.
#
#   taskset -c 0-4 bench/thread_bound.sh
#   ROUNDS=11  WORK=/tmp/korvex-bench  SIZES="1 2 3 4 6 8 12 16 32 64 100" (MB;
#   a size written 1000000r is that many records: 1000000r the headline
#   table, 10000000r the 10,000,000 records, about 1.1 GB listed)
#   QUICK=1 (one round, sizes 1 and 16)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${QUICK:-0}" = 1 ]; then
  rounds=${ROUNDS:-1}; sizes=${SIZES:-1 16}
else
  rounds=${ROUNDS:-11}; sizes=${SIZES:-1 2 3 4 6 8 12 16 32 64 100}
fi
work=${WORK:-/tmp/korvex-bench}
mkdir -p "$work"
root=$PWD

. bench/common.sh
build_bench
out=$work/out.txt

# name, the build's directory and its options.
variants=(
  "thread at every size|build-bench-thread-on|-DKORVEX_THREAD_KIB=0"
  "no thread, the same blocks|build-bench-thread-off|-DKORVEX_THREAD_KIB=0 -DKORVEX_WITHOUT=writer_thread"
  "as committed|build-bench|"
)
binaries=()
for variant in "${variants[@]}"; do
  IFS='|' read -r _ dir options <<< "$variant"
  # shellcheck disable=SC2086
  cmake -S "$root" -B "$root/$dir" -DCMAKE_BUILD_TYPE=Release -DKORVEX_BUILD_TESTS=OFF -DKORVEX_BUILD_BENCH=ON $options > /dev/null
  cmake --build "$root/$dir" -j "$(nproc)" > /dev/null
  binaries+=("$root/$dir/korvex")
done

# The sample table of as many records as make a listing of each size.
probe=$work/shape-sample-10000.dbf
[ -f "$probe" ] || "$make_table" "$probe" 10000
per_record=$("${binaries[2]}" // "$probe" 2> /dev/null | wc -c | awk '{ printf "%.3f", $1 / 10000 }')
declare -A table_of mb_of
for mb in $sizes; do
  if [[ $mb == *r ]]; then
    n=${mb%r}
    mb_of[$mb]=$(awk -v n="$n" -v r="$per_record" 'BEGIN { printf "%d", n * r / 1e6 }')
  else
    n=$(awk -v mb="$mb" -v r="$per_record" 'BEGIN { printf "%d", mb * 1e6 / r }')
    mb_of[$mb]=$mb
  fi
  table_of[$mb]=$work/shape-sample-$n.dbf
  [ -f "${table_of[$mb]}" ] || "$make_table" "${table_of[$mb]}" "$n"
done
# Every build lists each table as the committed one does.
for mb in $sizes; do
  "${binaries[2]}" // "${table_of[$mb]}" > "$out" 2> /dev/null
  for k in "${binaries[@]}"; do
    "$k" // "${table_of[$mb]}" 2> /dev/null | cmp -s - "$out" || { echo "$k lists ${table_of[$mb]} otherwise" >&2; exit 1; }
  done
done
two=$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:2])))')
all=$(nproc)

declare -A times
started=$(cut -d ' ' -f 1-3 /proc/loadavg)
for ((round = 1; round <= rounds; round++)); do
  for mb in $sizes; do
    t=${table_of[$mb]}
    runs=1
    [ "${mb_of[$mb]}" -le 4 ] && runs=5
    cat "$t" > /dev/null
    for procs in "$all" 2; do
      pin=
      [ "$procs" = 2 ] && pin="taskset -c $two"
      for ((turn = 0; turn < ${#binaries[@]}; turn++)); do
        i=$(((turn + round) % ${#binaries[@]}))
        # shellcheck disable=SC2086
        read -r s _ < <("$measure" "$runs" - "$out" -- $pin "${binaries[$i]}" // "$t" "$out")
        times[$mb,$procs,$i]+="$s "
      done
    done
  done
done
rm -f "$out"

median() { tr ' ' '\n' <<< "$1" | grep . | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
ratios() {
  paste -d ' ' <(tr ' ' '\n' <<< "$1" | grep .) <(tr ' ' '\n' <<< "$2" | grep .) |
    awk '{ printf "%.2f\n", $1 / $2 }' | sort -g
}
# The median, the lowest to the highest, and the middle half of the rounds.
cell() {
  awk '{ a[NR] = $1 } END { printf "%s (%s–%s; middle half %s–%s)", a[int((NR + 1) / 2)], a[1], a[NR], a[int(NR / 4) + 1], a[int(3 * NR / 4) + 1] }' <<< "$1"
}
ms() { awk -v s="$(median "$1")" 'BEGIN { printf "%.3g", s * 1000 }'; }

echo "$(date -u +%F), $all of $(nproc --all) processors ($(taskset -pc $$ | sed 's/.*: //')), two: $two, $(uname -sr); $rounds rounds;" \
     "load $started at the start, $(cut -d ' ' -f 1-3 /proc/loadavg) at the end; the tabular listing into a named file in $work"
echo
echo "| listing | records | $all processors: no thread ms | thread ÷ no thread (spread) | committed ÷ no thread (spread) | 2 processors: no thread ms | thread ÷ no thread (spread) | committed ÷ no thread (spread) |"
echo "|---:|---:|---:|---|---|---:|---|---|"
for mb in $sizes; do
  line="| ${mb_of[$mb]} MB | $(od -An -tu4 -j4 -N4 "${table_of[$mb]}" | tr -d ' ') |"
  for procs in "$all" 2; do
    off=${times[$mb,$procs,1]}
    line+=" $(ms "$off") | $(cell "$(ratios "${times[$mb,$procs,0]}" "$off")") | $(cell "$(ratios "${times[$mb,$procs,2]}" "$off")") |"
  done
  echo "$line"
done
