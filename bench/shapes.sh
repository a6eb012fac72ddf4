#!/usr/bin/env bash
# Holds every shape of table to the speed of writing its own listing. Each
# row is timed against four references in the same round: `cat` of its table,
# `cat` of a file as large as its listing (the listing itself, written once
# beforehand), and the floor program in its two forms (bench/floor.c: reads
# the table in blocks and writes as many bytes as the listing has; the
# copying form also copies each of them through memory). The listing cannot
# be faster than writing its bytes nor than reading the table, so the row's
# limit is the slower of the two `cat`s, round by round. The rows take turns,
# round after round; within a row the five commands start in an order that
# moves on each round. Every run has its output removed and the disk written
# back before it starts (untimed), and the row's table and reference file are
# read into the page cache before its turns in each round (the reference
# files are removed at the end). Prints a Markdown table: each row's median
# time, the medians of its ratios per round to each reference, and the median
# and spread (lowest to highest) of its ratio to the limit and to each floor;
# the limit column names the reference that was the slower in most rounds,
# and in how many. Then the 1-record listing against the peers on the same
# table, round by round.
#
#   bench/shapes.sh
#   ROUNDS=15  WORK=/tmp/korvex-bench  KORVEX=/path/to/korvex (the binary timed)
#   TMPFS=/dev/shm (a tmpfs directory, for the row whose output is there)
#   BYTES=100000000 (the size of each table of the record-length, field-count
#     and 127-field rows)
#   BIG=10000000 (the records of the largest table; 0 leaves it out)
#   QUICK=1 (3 rounds, tables of 10 MB, no largest table: under a minute)
#   ONLY=REGEX (times only the rows whose names match it, grep -E)
#   BASELINE=/path/to/another/korvex (timed beside in every round: each of the
#     program's rows gets a turn of the same command with that binary, and
#     the table gains its ratios to the floors and the program's to it)
#   SECOND=/path/to/a/third/korvex (two rows more: the headline, tabular into
#     a named file and to standard output in a file, with that binary, each
#     with its own turns of the references; the program's ratios to them are
#     printed after the table)
#   taskset -c 0-5 bench/shapes.sh pins the whole run to six processors.
# Every turn's seconds are left in WORK/shapes-times.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${QUICK:-0}" = 1 ]; then
  rounds=${ROUNDS:-3}; bytes=${BYTES:-10000000}; big=${BIG:-0}
else
  rounds=${ROUNDS:-15}; bytes=${BYTES:-100000000}; big=${BIG:-10000000}
fi
work=${WORK:-/tmp/korvex-bench}
mkdir -p "$work"
tmpfs=$(mktemp -d "${TMPFS:-/dev/shm}/korvex-bench.XXXXXX")
trap 'rm -rf "$tmpfs"' EXIT

. bench/common.sh
install_peers pgdbf:pgdbf dbview:dbview dbfdump:shapelib
build_bench
baseline=
if [ -n "${BASELINE:-}" ]; then
  baseline=$(realpath "$BASELINE")
  [ -x "$baseline" ] || { echo "BASELINE=$BASELINE is not a program" >&2; exit 2; }
fi
out=$work/out.txt

# table NAME RECORDS [SHAPE]: the table's path; it is made when missing.
table() {
  local file=$work/shape-$1-$2.dbf
  [ -f "$file" ] || "$make_table" "$file" "$2" ${3:+"$3"}
  echo "$file"
}

# Rows: name, table, where the output goes, command, runs per turn, and the
# output file (the one on the disk when not given).
#   named   the command writes @OUT@; `cat` writes into a file, the floor
#           names it
#   stdout  the command's standard output and the references' go into a file
#   null    all go to /dev/null
# A turn of a tiny table is the median of several runs, one after another.
names=()
declare -A table_of kind_of command_of runs_of out_of env_of
add() {
  names+=("$1")
  table_of[$1]=$2
  kind_of[$1]=$3
  command_of[$1]=$4
  runs_of[$1]=${5:-1}
  out_of[$1]=${6:-$out}
}

for length in 2 4 8 16 32 64 128 4096; do
  t=$(table "length$length" $((bytes / length)) "length=$length")
  if [ "$length" = 2 ]; then what="one Logical field"
  elif [ "$length" -le 256 ]; then what="one Character field"
  else what="$(((length + 253) / 255)) Character fields"; fi
  add "$length-byte records ($what)" "$t" named "$korvex // $t @OUT@"
done
t=$(table fields1 $((bytes / 9)) fields=1)
add "1 field (Character, 8 bytes)" "$t" named "$korvex // $t @OUT@"
t=$(table fields255 $((bytes / 2041)) fields=255)
add "255 fields (Character, 8 bytes)" "$t" named "$korvex // $t @OUT@"
t=$(table wide $((bytes / 596)) wide)
add "127 fields, names wider than the Numeric ones" "$t" named "$korvex // $t @OUT@"

sample=$(table sample 1000000)
# shellcheck disable=SC2016 # the mask's macros are the tool's, not the shell's
mask='$1$t$2$t$3$t$4$t$5$t$6$t$7'
add "tabular into a named file" "$sample" named "$korvex // $sample @OUT@"
add "tabular, standard output into a file" "$sample" stdout "$korvex // $sample"
second=
if [ -n "${SECOND:-}" ]; then
  second=$(realpath "$SECOND")
  [ -x "$second" ] || { echo "SECOND=$SECOND is not a program" >&2; exit 2; }
  add "second: tabular into a named file" "$sample" named "$second // $sample @OUT@"
  add "second: tabular, standard output into a file" "$sample" stdout "$second // $sample"
fi
add "tabular into a file on tmpfs" "$sample" named "$korvex // $sample @OUT@" 1 "$tmpfs/out.txt"
add "mask with the counter, \`\$+\$t\$1…\$7\`" "$sample" named "$korvex /m '\$+\$t$mask' // $sample @OUT@"
add "mask, \`\$1\$t…\$7\`" "$sample" named "$korvex /m '$mask' // $sample @OUT@"
add "\`/f1,3\`" "$sample" named "$korvex /f1,3 // $sample @OUT@"
add "standard output /dev/null" "$sample" null "$korvex // $sample"
t=$(table alternate 1000000 alternate)
add "\`/d\`, every second record deleted" "$t" named "$korvex /d // $t @OUT@"

counts=(1 100 1000 10000 100000)
[ "$big" != 0 ] && counts+=("$big")
for n in "${counts[@]}"; do
  t=$(table sample "$n")
  runs=1
  [ "$n" -le 10000 ] && runs=11
  [ "$n" -le 1000 ] && runs=21
  add "tabular, $n record$([ "$n" = 1 ] || echo s)" "$t" named "$korvex // $t @OUT@" "$runs"
done
one=$(table sample 1)
# The 1-record listing under the two locales users have most; the row above
# runs under the caller's.
add "tabular, 1 record, LC_ALL=C" "$one" named "$korvex // $one @OUT@" 21
env_of["tabular, 1 record, LC_ALL=C"]="env -u LANG LC_ALL=C"
add "tabular, 1 record, LANG=C.UTF-8" "$one" named "$korvex // $one @OUT@" 21
env_of["tabular, 1 record, LANG=C.UTF-8"]="env -u LC_ALL LANG=C.UTF-8"
# The same without its two Date fields: a listing that writes no date loads
# no time locale.
add "tabular /f without the dates, 1 record, LANG=C.UTF-8" "$one" named "$korvex /f1,2,3,4,5,8,9,10 // $one @OUT@" 21
env_of["tabular /f without the dates, 1 record, LANG=C.UTF-8"]="env -u LC_ALL LANG=C.UTF-8"
command -v pgdbf > /dev/null && add "pgdbf, 1 record" "$one" stdout "pgdbf $one" 11
command -v dbview > /dev/null && add "dbview -b -t, 1 record" "$one" stdout "dbview -b -t -d , $one" 11
command -v dbfdump > /dev/null && add "dbfdump, 1 record" "$one" stdout "dbfdump $one" 11

# time NAME WHAT: one turn of the row's command (WHAT "command"), of `cat`
# of its table ("table") or of its listing ("listing"), or of the floor
# ("floor") or the copying floor ("copy"); prints the seconds.
time_turn() {
  local name=$1 what=$2 target=- command o=${out_of[$1]} named=
  [ "${kind_of[$name]}" = named ] && named=$o
  case $what in
    command) command=${command_of[$name]//@OUT@/$o} ;;
    table) command="cat ${table_of[$name]}" ;;
    listing) command="cat ${listing_of[$name]}" ;;
    floor) command="$floor ${table_of[$name]} ${bytes_of[$name]} $named" ;;
    copy) command="$floor -c ${table_of[$name]} ${bytes_of[$name]} $named" ;;
    baseline) command=${command_of[$name]//@OUT@/$o}; command=$baseline${command#"$korvex"} ;;
  esac
  case ${kind_of[$name]},$what in
    stdout,* | named,table | named,listing) target=$o ;;
  esac
  # The row's locale holds for the program's turns and the floor's, which
  # sets the time category as the program does; `cat` runs under the caller's.
  # shellcheck disable=SC2086
  local env=${env_of[$name]:-}
  case $what in table | listing) env= ;; esac
  eval "$env \"$measure\" ${runs_of[$name]} \"$target\" \"$o\" -- $command" | cut -d ' ' -f 1
}

if [ -n "${ONLY:-}" ]; then
  kept=()
  for name in "${names[@]}"; do grep -Eq -- "$ONLY" <<< "$name" && kept+=("$name"); done
  names=("${kept[@]}")
fi

# Each row's listing, written once: the reference file as large as it. A
# row whose command fails (a peer that refuses the table) is left out.
declare -A listing_of bytes_of
kept=()
for i in "${!names[@]}"; do
  name=${names[$i]}
  listing=$work/listing-$i.txt
  listing_of[$name]=$listing
  command=${command_of[$name]}
  target=$listing
  if [ "${kind_of[$name]}" = named ]; then target=-; command=${command//@OUT@/$listing}; fi
  if eval "\"$measure\" 1 \"$target\" \"$listing\" -- $command" > /dev/null 2>&1; then
    kept+=("$name")
    bytes_of[$name]=$(stat -c %s "$listing")
  else
    echo "$name: the command fails, left out" >&2
  fi
done
names=("${kept[@]}")
sync
for name in "${names[@]}"; do cat "${table_of[$name]}" "${listing_of[$name]}" > /dev/null; done

# size FILE: its size in B, kB or MB.
size() { awk -v b="$(stat -c %s "$1")" 'BEGIN { if (b < 10000) printf "%d B", b; else if (b < 1e7) printf "%.0f kB", b / 1e3; else printf "%.0f MB", b / 1e6 }'; }
started=$(cut -d ' ' -f 1-3 /proc/loadavg)
declare -A times sizes
# whats NAME: the turns of a row; the baseline's where the row runs the program.
row_whats() {
  echo table listing floor copy command
  [ -n "$baseline" ] && [ "${command_of[$1]#"$korvex" }" != "${command_of[$1]}" ] && echo baseline
}
for ((round = 1; round <= rounds; round++)); do
  for name in "${names[@]}"; do
    # This machine's page cache gives back pages even with memory free: the
    # row's files are read again before its turns (untimed).
    cat "${table_of[$name]}" "${listing_of[$name]}" > /dev/null
    read -r -d '' -a whats < <(row_whats "$name") || true
    for ((k = 0; k < ${#whats[@]}; k++)); do
      what=${whats[$(((k + round) % ${#whats[@]}))]}
      times[$name,$what]+="$(time_turn "$name" "$what") "
    done
  done
done
rm -f "$out" "$tmpfs/out.txt"
for name in "${names[@]}"; do sizes[$name]=$(size "${listing_of[$name]}"); rm -f "${listing_of[$name]}"; done
# Every turn's seconds, for a closer look at a row's spread.
for name in "${names[@]}"; do
  read -r -d '' -a whats < <(row_whats "$name") || true
  for what in "${whats[@]}"; do echo "$name | $what | ${times[$name,$what]}"; done
done > "$work/shapes-times.txt"

# median LIST: the median of the numbers.
median() { tr ' ' '\n' <<< "$1" | grep . | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
# ratios A B [C]: the round-by-round ratios of A to B (to the larger of B
# and C when C is given), sorted.
ratios() {
  paste -d ' ' <(tr ' ' '\n' <<< "$1" | grep .) <(tr ' ' '\n' <<< "$2" | grep .) \
               <(tr ' ' '\n' <<< "${3:-$2}" | grep .) |
    awk '{ printf "%.2f\n", $1 / ($2 > $3 ? $2 : $3) }' | sort -g
}
records() { od -An -tu4 -j4 -N4 "$1" | tr -d ' '; }

# cell LIST: the median of a sorted list of ratios and its spread.
cell() { echo "$(median "$1") ($(head -n 1 <<< "$1")–$(tail -n 1 <<< "$1"))"; }

echo "$(date -u +%F), $(nproc) of $(nproc --all) processors ($(taskset -pc $$ | sed 's/.*: //')), $(uname -sr); $rounds rounds;" \
     "load $started at the start, $(cut -d ' ' -f 1-3 /proc/loadavg) at the end; $korvex; every turn in $work/shapes-times.txt"
echo
if [ -n "$baseline" ]; then
  echo "Baseline: $baseline"
  echo
  echo "| row | records | table | listing | limit | ms | ÷ cat table | ÷ cat listing | ÷ limit (spread) | floor ms | ÷ floor (spread) | ÷ copying floor (spread) | baseline ms | baseline ÷ floor (spread) | baseline ÷ copying floor (spread) | ÷ baseline (spread) |"
  echo "|---|---:|---:|---:|---|---:|---:|---:|---|---:|---|---|---:|---|---|---|"
else
  echo "| row | records | table | listing | limit | ms | ÷ cat table | ÷ cat listing | ÷ limit (spread) | floor ms | ÷ floor (spread) | ÷ copying floor (spread) |"
  echo "|---|---:|---:|---:|---|---:|---:|---:|---|---:|---|---|"
fi
for name in "${names[@]}"; do
  t=${times[$name,table]} l=${times[$name,listing]} c=${times[$name,command]}
  slower=$(paste -d ' ' <(tr ' ' '\n' <<< "$l" | grep .) <(tr ' ' '\n' <<< "$t" | grep .) | awk '$1 > $2' | wc -l)
  limit="cat table"
  [ $((2 * slower)) -gt "$rounds" ] && { limit="cat listing"; slower=$((rounds - slower)); }
  limit="$limit ($((rounds - slower))/$rounds)"
  ms=$(awk -v s="$(median "$c")" 'BEGIN { printf "%.3g", s * 1000 }')
  floor_ms=$(awk -v s="$(median "${times[$name,floor]}")" 'BEGIN { printf "%.3g", s * 1000 }')
  [ "${kind_of[$name]}" = null ] && limit="${limit/ (/ > \/dev\/null (}"
  echo "| $name | $(records "${table_of[$name]}") | $(size "${table_of[$name]}") | ${sizes[$name]} |" \
       "$limit | $ms | $(median "$(ratios "$c" "$t")") | $(median "$(ratios "$c" "$l")") |" \
       "$(cell "$(ratios "$c" "$t" "$l")") | $floor_ms | $(cell "$(ratios "$c" "${times[$name,floor]}")") |" \
       "$(cell "$(ratios "$c" "${times[$name,copy]}")") |" \
       "$(if [ -n "${times[$name,baseline]:-}" ]; then b=${times[$name,baseline]}
          echo "$(awk -v s="$(median "$b")" 'BEGIN { printf "%.3g", s * 1000 }') | $(cell "$(ratios "$b" "${times[$name,floor]}")") |" \
               "$(cell "$(ratios "$b" "${times[$name,copy]}")") | $(cell "$(ratios "$c" "$b")") |"
        elif [ -n "$baseline" ]; then echo "| | | |"; fi)"
done
# The 1-record listings against each peer on the same table, round by round.
echo
for one_row in "tabular, 1 record" "tabular, 1 record, LC_ALL=C" "tabular, 1 record, LANG=C.UTF-8" \
               "tabular /f without the dates, 1 record, LANG=C.UTF-8"; do
  [ -n "${times[$one_row,command]:-}" ] || continue
  for name in "${names[@]}"; do
    case $name in
      *", 1 record") [ "$name" = "tabular, 1 record" ] || {
        echo "$one_row ÷ $name: $(cell "$(ratios "${times[$one_row,command]}" "${times[$name,command]}")")"
        [ -z "${times[$one_row,baseline]:-}" ] ||
          echo "the baseline's $one_row ÷ $name: $(cell "$(ratios "${times[$one_row,baseline]}" "${times[$name,command]}")")"
      } ;;
    esac
  done
done
# The headline against the second program, round by round.
if [ -n "$second" ]; then
  echo
  echo "Second: $second"
  for row in "tabular into a named file" "tabular, standard output into a file"; do
    if [ -z "${times[$row,command]:-}" ] || [ -z "${times[second: $row,command]:-}" ]; then continue; fi
    echo "$row ÷ the second's: $(cell "$(ratios "${times[$row,command]}" "${times[second: $row,command]}")")"
    [ -z "${times[$row,baseline]:-}" ] ||
      echo "the baseline's $row ÷ the second's: $(cell "$(ratios "${times[$row,baseline]}" "${times[second: $row,command]}")")"
  done
fi
