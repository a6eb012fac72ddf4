#!/usr/bin/env bash
# What each speed device gains: builds the program again with one device
# left out at a time (the build options KORVEX_WITHOUT and
# KORVEX_OUTPUT_BLOCK_KIB), and times each build's tabular listing into a
# named file, standard output into a file, a pipe, and the mask of every
# field, against `cat` of the same table in the same round (interleaved
# rounds, output removed and the disk written back before each run; medians
# of the ratios; then each build's time ÷ the committed one's in the same
# round, with the spread). A row that differs from the first by less than the spread
# between rounds (about 0.1) shows no gain. Every build must list the table
# byte for byte as the committed one does.
#
#   bench/devices.sh [RECORDS]     ROUNDS=25  WORK=/tmp/korvex-bench
#   QUICK=1: 100,000 records and one round, as a check that every row runs
#   ONLY=REGEX: only the builds whose names match it (grep -E), beside the
#     committed one
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -n "${QUICK:-}" ]; then
  records=${1:-100000}
  rounds=${ROUNDS:-1}
else
  records=${1:-1000000}
  rounds=${ROUNDS:-25}
fi
work=${WORK:-/tmp/korvex-bench}
mkdir -p "$work"
root=$PWD
builds=$(mktemp -d)
trap 'rm -rf "$builds"' EXIT

. bench/common.sh
build_bench
table=$work/table$records.dbf
[ -f "$table" ] || "$make_table" "$table" "$records"
out=$work/out.txt

# name, and the build's options: the device left out.
variants=(
  "as committed|"
  "no writer thread|-DKORVEX_WITHOUT=writer_thread"
  "pipe buffer as it is|-DKORVEX_WITHOUT=pipe_buffer"
  "byte scans portable|-DKORVEX_WITHOUT=vector_scans"
  "no line plan|-DKORVEX_WITHOUT=line_plan"
  "output blocks 256 KiB|-DKORVEX_OUTPUT_BLOCK_KIB=256"
)
if [ -n "${ONLY:-}" ]; then
  kept=("${variants[0]}")
  for variant in "${variants[@]:1}"; do grep -Eq -- "$ONLY" <<< "${variant%%|*}" && kept+=("$variant"); done
  variants=("${kept[@]}")
fi
binaries=()
for i in "${!variants[@]}"; do
  IFS='|' read -r name options <<< "${variants[$i]}"
  # shellcheck disable=SC2086
  cmake -S "$root" -B "$builds/build-$i" -DCMAKE_BUILD_TYPE=Release -DKORVEX_BUILD_TESTS=OFF $options > /dev/null
  cmake --build "$builds/build-$i" -j "$(nproc)" > /dev/null
  binaries+=("$builds/build-$i/korvex")
done

# Each build lists the table, in the tabular listing and in the mask that
# is timed, as the committed one does.
# shellcheck disable=SC2016 # the mask's macros are the tool's, not the shell's
mask='$1$t$2$t$3$t$4$t$5$t$6$t$7$t$8$t$9$t$10'
"${binaries[0]}" // "$table" > "$builds/expected" 2> /dev/null
"${binaries[0]}" /m "$mask" // "$table" > "$builds/expected-mask" 2> /dev/null
for i in "${!binaries[@]}"; do
  if ! "${binaries[$i]}" // "$table" 2> /dev/null | cmp -s - "$builds/expected" ||
     ! "${binaries[$i]}" /m "$mask" // "$table" 2> /dev/null | cmp -s - "$builds/expected-mask"; then
    IFS='|' read -r name _ <<< "${variants[$i]}"
    echo "the build \"$name\" lists the table otherwise" >&2
    exit 1
  fi
done
rm -f "$builds/expected" "$builds/expected-mask"

cat "$table" > /dev/null
declare -A ratios peak times
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
for ((round = 1; round <= rounds; round++)); do
  read -r c _ < <("$measure" 1 "$out" "$out" -- cat "$table")
  # The builds take turns in an order that moves on each round, so that
  # none is always the first after `cat`.
  for ((turn = 0; turn < ${#binaries[@]}; turn++)); do
    i=$(((turn + round) % ${#binaries[@]}))
    k=${binaries[$i]}
    read -r s m _ < <("$measure" 1 - "$out" -- "$k" // "$table" "$out")
    ratios[$i,file]+="$(ratio "$s" "$c") "
    times[$i,file]+="$s "
    peak[$i]=$m
    read -r s _ < <("$measure" 1 "$out" "$out" -- "$k" // "$table")
    ratios[$i,stdout]+="$(ratio "$s" "$c") "
    times[$i,stdout]+="$s "
    read -r s _ < <("$measure" 1 - "$out" -- sh -c "'$k' // '$table' | cat > /dev/null")
    ratios[$i,pipe]+="$(ratio "$s" "$c") "
    times[$i,pipe]+="$s "
    read -r s _ < <("$measure" 1 - "$out" -- "$k" /m "$mask" // "$table" "$out")
    ratios[$i,mask]+="$(ratio "$s" "$c") "
    times[$i,mask]+="$s "
  done
done
rm -f "$out"

median() { tr ' ' '\n' <<< "$1" | grep . | sort -g | awk '{ a[NR] = $1 } END { printf "%.2f", a[int((NR + 1) / 2)] }'; }
echo "$(date -u +%F), $(nproc) cores, $(uname -sr); $rounds rounds; $records records; time / cat"
printf '%-28s %8s %8s %8s %8s %9s\n' build "file" "stdout" "pipe" "mask" "peak KiB"
for i in "${!binaries[@]}"; do
  IFS='|' read -r name _ <<< "${variants[$i]}"
  printf '%-28s %8s %8s %8s %8s %9s\n' "$name" "$(median "${ratios[$i,file]}")" "$(median "${ratios[$i,stdout]}")" \
    "$(median "${ratios[$i,pipe]}")" "$(median "${ratios[$i,mask]}")" "${peak[$i]}"
done
# Each build against the committed one, round by round: the median and the
# spread (lowest to highest).
against() {
  paste -d ' ' <(tr ' ' '\n' <<< "$1" | grep .) <(tr ' ' '\n' <<< "$2" | grep .) |
    awk '{ print $1 / $2 }' | sort -g | awk '{ a[NR] = $1 } END { printf "%.2f (%.2f–%.2f)", a[int((NR + 1) / 2)], a[1], a[NR] }'
}
echo
echo "÷ as committed, in the same round (median, lowest–highest)"
for i in "${!binaries[@]}"; do
  [ "$i" = 0 ] && continue
  IFS='|' read -r name _ <<< "${variants[$i]}"
  line="$name:"
  for mode in file stdout pipe mask; do line+=" $mode $(against "${times[$i,$mode]}" "${times[0,$mode]}")"; done
  echo "$line"
done
