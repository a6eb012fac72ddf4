#!/usr/bin/env bash
# Times every listing side by side with `cat` of the same table, in one run:
# the commands take turns, round after round, each with its output removed
# and the disk written back before it starts (untimed). Prints, for each
# command, the median wall time, the median and the spread (lowest to
# highest) of its ratio to `cat` in the same round, the median CPU time of
# all its threads and its ratio to `cat`'s, and its peak memory; then the
# peers (pgdbf and dbview, installed when missing and this runs as root)
# against the tabular listing, the baseline if one is given, and the scale:
# the tabular listing of three sizes against `cat` of each. The rows of a
# 10,000-record table take the median of 11 runs a turn.
#
#   bench/run.sh [RECORDS]
#   ROUNDS=15  WORK=/tmp/korvex-bench  BASELINE=/path/to/another/korvex (timed beside)
#   KORVEX=/path/to/korvex (the binary timed; by default the one built here)
#   TMPFS=/dev/shm (a tmpfs directory, for the rows whose output is there)
#   BIG=10000000 (the records of the largest table; 0 leaves it out)
set -euo pipefail
cd "$(dirname "$0")/.."
records=${1:-1000000}
rounds=${ROUNDS:-15}
small=$((records / 10))
big=${BIG:-10000000}
work=${WORK:-/tmp/korvex-bench}
mkdir -p "$work"
tmpfs=$(mktemp -d "${TMPFS:-/dev/shm}/korvex-bench.XXXXXX")
trap 'rm -rf "$tmpfs"' EXIT

. bench/common.sh
install_peers pgdbf:pgdbf dbview:dbview
build_bench

table=$work/table$records.dbf
small_table=$work/table$small.dbf
big_table=$work/table$big.dbf
wide_table=$work/wide$small.dbf
table10k=$work/table10000.dbf
[ -f "$table" ] || "$make_table" "$table" "$records"
[ -f "$small_table" ] || "$make_table" "$small_table" "$small"
[ -f "$wide_table" ] || "$make_table" "$wide_table" "$small" wide
[ -f "$table10k" ] || "$make_table" "$table10k" 10000
if [ "$big" != 0 ] && [ ! -f "$big_table" ]; then "$make_table" "$big_table" "$big"; fi
out=$work/out.txt
tmpout=$tmpfs/out.txt
mask='$1$t$2$t$3$t$4$t$5$t$6$t$7$t$8$t$9$t$10'
cat "$table" "$small_table" "$wide_table" "$table10k" > /dev/null  # into the page cache

# name, where standard output goes ("-" /dev/null, or a file), command,
# runs a turn, the file removed before each run
names=()
declare -A stdout_of command_of runs_of remove_of
add() {
  names+=("$1")
  stdout_of[$1]=$2
  command_of[$1]=$3
  runs_of[$1]=${4:-1}
  remove_of[$1]=${5:-$out}
}
add cat "$out" "cat $table"
add "dd bs=256K" - "dd if=$table of=$out bs=256K status=none"
add "tabular, stdout to file" "$out" "$korvex // $table"
add "tabular" - "$korvex // $table $out"
add "tabular /d /l" - "$korvex /d /l // $table $out"
add "mask, every field" - "$korvex /m '$mask' // $table $out"
add "/f1,3" - "$korvex /f1,3 // $table $out"
add "tabular to /dev/null" - "$korvex // $table"
add "tabular to a pipe" - "sh -c '$korvex // $table | cat > /dev/null'"
add "cat, 127 fields" "$out" "cat $wide_table"
add "tabular, 127 fields" - "$korvex // $wide_table $out"
add "cat, 2 cores" "$out" "taskset -c 0,1 cat $table"
add "tabular, 2 cores" - "taskset -c 0,1 $korvex // $table $out"
add "cat, 1 core" "$out" "taskset -c 0 cat $table"
add "tabular, 1 core" - "taskset -c 0 $korvex // $table $out"
add "structure /s" - "$korvex /s // $table $out"
add "cat, to tmpfs" "$tmpout" "cat $table" 1 "$tmpout"
add "tabular, to tmpfs" - "$korvex // $table $tmpout" 1 "$tmpout"
add "cat, 10,000 records" "$out" "cat $table10k" 11
add "tabular, 10,000 records" - "$korvex // $table10k $out" 11
if [ -n "${BASELINE:-}" ]; then
  add "baseline, stdout to file" "$out" "$BASELINE // $table"
  add "baseline tabular" - "$BASELINE // $table $out"
  add "baseline mask" - "$BASELINE /m '$mask' // $table $out"
  add "baseline /f1,3" - "$BASELINE /f1,3 // $table $out"
  add "baseline to /dev/null" - "$BASELINE // $table"
  add "baseline to a pipe" - "sh -c '$BASELINE // $table | cat > /dev/null'"
  add "baseline, 127 fields" - "$BASELINE // $wide_table $out"
  add "baseline, 2 cores" - "taskset -c 0,1 $BASELINE // $table $out"
  add "baseline, 1 core" - "taskset -c 0 $BASELINE // $table $out"
  add "baseline, to tmpfs" - "$BASELINE // $table $tmpout" 1 "$tmpout"
  add "baseline, 10,000 records" - "$BASELINE // $table10k $out" 11
fi
peers=()
if command -v pgdbf > /dev/null; then
  add pgdbf "$out" "pgdbf $table"; peers+=(pgdbf)
else
  echo "pgdbf is not installed: left out"
fi
if command -v dbview > /dev/null; then
  add dbview "$out" "dbview -b -t -d , $table"; peers+=(dbview)
else
  echo "dbview is not installed: left out"
fi

declare -A times cpu mem
started=$(cut -d ' ' -f 1-3 /proc/loadavg)
for name in "${names[@]}"; do times[$name]=""; cpu[$name]=""; mem[$name]=0; done
for ((round = 1; round <= rounds; round++)); do
  for name in "${names[@]}"; do
    # shellcheck disable=SC2086
    read -r s m u y < <(eval "\"$measure\" ${runs_of[$name]} \"${stdout_of[$name]}\" \"${remove_of[$name]}\" -- ${command_of[$name]}")
    times[$name]+="$s "
    cpu[$name]+="$(awk -v u="$u" -v y="$y" 'BEGIN { printf "%.4f", u + y }') "
    [ "$m" -gt "${mem[$name]}" ] && mem[$name]=$m
  done
done
rm -f "$out" "$tmpout"

# median LIST: the median of the numbers.
median() { tr ' ' '\n' <<< "$1" | grep . | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
# ratios A B: the round-by-round ratios of two lists, sorted.
ratios() {
  paste -d ' ' <(tr ' ' '\n' <<< "$1" | grep .) <(tr ' ' '\n' <<< "$2" | grep .) |
    awk '{ printf "%.2f\n", $1 / $2 }' | sort -g
}
# stats A B: median of A's times, and the median, lowest and highest of the
# round-by-round ratios A/B.
stats() {
  local r
  r=$(ratios "${times[$1]}" "${times[$2]}")
  echo "$(median "${times[$1]}") $(median "$r") $(head -n 1 <<< "$r") $(tail -n 1 <<< "$r")"
}

echo "$(date -u +%F), $(nproc) cores, $(uname -sr); $rounds rounds; load $started at the start, $(cut -d ' ' -f 1-3 /proc/loadavg) at the end; $korvex"
echo "table: $records records, $(stat -c %s "$table") bytes; 127 fields: $small records, $(stat -c %s "$wide_table") bytes"
echo
printf '%-26s %9s %8s %12s %8s %8s %10s\n' command seconds "x cat" "spread" "cpu s" "cpu/cat" "peak KiB"
for name in "${names[@]}"; do
  base=cat
  case $name in
    *"127 fields"*) base="cat, 127 fields" ;; *"2 cores"*) base="cat, 2 cores" ;; *"1 core"*) base="cat, 1 core" ;;
    *"tmpfs"*) base="cat, to tmpfs" ;; *"10,000 records"*) base="cat, 10,000 records" ;;
  esac
  read -r t r lo hi < <(stats "$name" "$base")
  c=$(median "${cpu[$name]}")
  cr=$(median "$(ratios "${cpu[$name]}" "${cpu[$base]}")")
  printf '%-26s %9s %8s %12s %8s %8s %10s\n' "$name" "$t" "$r" "$lo-$hi" "$c" "$cr" "${mem[$name]}"
done
echo
for peer in "${peers[@]}"; do
  read -r _ r lo hi < <(stats "$peer" tabular)
  echo "$peer takes $r times the time of the tabular listing ($lo-$hi)"
done
if [ -n "${BASELINE:-}" ]; then
  for pair in "tabular, stdout to file:baseline, stdout to file" "tabular:baseline tabular" \
              "mask, every field:baseline mask" "/f1,3:baseline /f1,3" \
              "tabular to /dev/null:baseline to /dev/null" "tabular to a pipe:baseline to a pipe" \
              "tabular, 127 fields:baseline, 127 fields" "tabular, 2 cores:baseline, 2 cores" \
              "tabular, 1 core:baseline, 1 core" "tabular, to tmpfs:baseline, to tmpfs" \
              "tabular, 10,000 records:baseline, 10,000 records"; do
    read -r _ r lo hi < <(stats "${pair%%:*}" "${pair#*:}")
    echo "${pair%%:*}: $r times the baseline's time ($lo-$hi)"
  done
fi

# Scale and memory: the tabular listing of three sizes, each against `cat`
# of the same table, five interleaved rounds.
echo
for t in "$small_table" "$table" ${big:+$( [ "$big" != 0 ] && echo "$big_table")}; do
  cat "$t" > /dev/null
  ours=""
  theirs=""
  peak=0
  for _ in 1 2 3 4 5; do
    read -r s m _ < <("$measure" 1 "$out" "$out" -- cat "$t")
    theirs+="$s "
    read -r s m _ < <("$measure" 1 - "$out" -- "$korvex" // "$t" "$out")
    ours+="$s "
    [ "$m" -gt "$peak" ] && peak=$m
  done
  n=$(basename "$t" .dbf); n=${n#table}
  typical=$(median "$ours")
  echo "tabular, $n records: $typical s, $(median "$(ratios "$ours" "$theirs")") x cat," \
       "$(awk -v s="$typical" -v n="$n" 'BEGIN { printf "%.1f", s / n * 1e9 }') ns a record, peak $peak KiB"
done
rm -f "$out"
