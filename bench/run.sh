#!/usr/bin/env bash
# Builds the release configuration, makes the benchmark tables once, and
# times each listing against `cat` of the same table (median of RUNS runs).
#
#   bench/run.sh [RECORDS]         (1,000,000 by default; RUNS=5, WORK=/tmp/korvex-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
records=${1:-1000000}
runs=${RUNS:-5}
small=$((records / 10))
work=${WORK:-/tmp/korvex-bench}
mkdir -p "$work"

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKORVEX_BUILD_TESTS=OFF -DKORVEX_BUILD_BENCH=ON >/dev/null
cmake --build build-bench -j "$(nproc)" >/dev/null
korvex=$PWD/build-bench/korvex
measure=$PWD/build-bench/korvex_measure

table=$work/table$records.dbf
small_table=$work/table$small.dbf
[ -f "$table" ] || build-bench/korvex_make_table "$table" "$records"
[ -f "$small_table" ] || build-bench/korvex_make_table "$small_table" "$small"
out=$work/out.txt
mask='$1$t$2$t$3$t$4$t$5$t$6$t$7$t$8$t$9$t$10'
cat "$table" "$small_table" > /dev/null  # into the page cache

echo "machine: $(nproc) cores, $(uname -sr); table: $records records, $(stat -c %s "$table") bytes"
echo

# time NAME STDOUT -- COMMAND...: prints the name, seconds and peak KiB
declare -A secs mem
time_it() {
  local name=$1 stdout=$2
  shift 3
  read -r s m < <("$measure" "$runs" "$stdout" "$out" -- "$@")
  secs[$name]=$s
  mem[$name]=$m
}

time_it cat "$out" -- cat "$table"
# The same copy through user space in 256 KiB reads and writes, as a
# listing must do it (cat lets the kernel copy with copy_file_range).
time_it "dd bs=256K" - -- dd if="$table" of="$out" bs=256K
time_it tabular - -- "$korvex" // "$table" "$out"
time_it "tabular /d /l" - -- "$korvex" /d /l // "$table" "$out"
time_it "mask, every field" - -- "$korvex" /m "$mask" // "$table" "$out"
time_it "structure /s" - -- "$korvex" /s // "$table" "$out"
time_it "structure /s, small table" - -- "$korvex" /s // "$small_table" "$out"
time_it "tabular, small table" - -- "$korvex" // "$small_table" "$out"

others=()
if command -v dbview >/dev/null; then
  time_it "dbview -b -t -d ," "$out" -- dbview -b -t -d , "$table"; others+=("dbview -b -t -d ,")
else
  echo "skipped dbview (not installed)"
fi
if command -v pgdbf >/dev/null; then
  time_it pgdbf "$out" -- pgdbf "$table"; others+=(pgdbf)
else
  echo "skipped pgdbf (not installed)"
fi
rm -f "$out"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo
printf '%-28s %10s %12s %12s\n' "command" "seconds" "x cat" "peak KiB"
for name in cat "dd bs=256K" tabular "tabular /d /l" "mask, every field" "structure /s" "${others[@]}"; do
  printf '%-28s %10s %12s %12s\n' "$name" "${secs[$name]}" "$(ratio "${secs[$name]}" "${secs[cat]}")" "${mem[$name]}"
done
for name in "${others[@]}"; do
  echo "$name is $(ratio "${secs[$name]}" "${secs[tabular]}") times the time of korvex's tabular listing"
done
echo
echo "scale ($small to $records records, tabular): time ratio $(ratio "${secs[tabular]}" "${secs[tabular, small table]}"), peak KiB ${mem[tabular, small table]} and ${mem[tabular]}"
echo "structure: ${secs[structure /s]} s on the large table, ${secs[structure /s, small table]} s on the small one"
