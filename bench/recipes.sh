#!/usr/bin/env bash
# Times the data commands of python/ on the benchmark's table beside their
# peers, in one run: korvex-csv against ogr2ogr -f CSV, korvex-sqlite
# against ogr2ogr -f SQLite, korvex-xlsx against ogr2ogr -f XLSX, and
# korvex_frame's read_dbf, with cat of the
# table for scale. The commands take turns round after round, each with its
# output removed and the disk written back before it starts; the ratios are
# taken round by round. Prints each command's median time, its ratio to cat
# and to its peer (median and spread), its peak memory (the largest of its
# processes), and, from one more run of each, the peak of its memory summed
# over all its processes, as PSS (a page they share counted once) and as RSS
# (counted in each) (bench/tree_memory.py).
#
#   bench/recipes.sh [RECORDS]        ROUNDS=5  WORK=/tmp/korvex-bench
set -euo pipefail
cd "$(dirname "$0")/.."
records=${1:-1000000}
rounds=${ROUNDS:-5}
work=${WORK:-/tmp/korvex-bench}
mkdir -p "$work"

. bench/common.sh
install_peers ogr2ogr:gdal-bin
build_bench

table=$work/table$records.dbf
[ -f "$table" ] || "$make_table" "$table" "$records"
cat "$table" > /dev/null  # into the page cache
commands=$PWD/python/bin
modules=$PWD/python
path="PATH=$(dirname "$korvex"):$PATH"
csv=$work/recipe.csv
db=$work/recipe.db
xlsx=$work/recipe.xlsx
txt=$work/recipe.txt

# name, standard output ("-": /dev/null, or a file), the file to remove, command
names=()
declare -A stdout_of remove_of command_of
add() {
  names+=("$1")
  stdout_of[$1]=$2
  remove_of[$1]=$3
  command_of[$1]=$4
}
add cat "$txt" "$txt" "cat $table"
add korvex-csv - "$csv" "env $path $commands/korvex-csv $table $csv"
add korvex-sqlite - "$db" "env $path $commands/korvex-sqlite $table $db"
if /usr/bin/python3 -c 'import xlsxwriter' 2> /dev/null; then
  add korvex-xlsx - "$xlsx" "env $path $commands/korvex-xlsx $table $xlsx"
fi
if command -v /usr/bin/python3 > /dev/null && /usr/bin/python3 -c 'import pandas' 2> /dev/null; then
  add "korvex_frame read_dbf" - - "env $path /usr/bin/python3 -c 'import sys; sys.path.insert(0, \"$modules\"); import korvex_frame; korvex_frame.read_dbf(\"$table\")'"
fi
if command -v ogr2ogr > /dev/null; then
  add "ogr2ogr -f CSV" - "$csv" "ogr2ogr -f CSV $csv $table"
  add "ogr2ogr -f SQLite" - "$db" "ogr2ogr -f SQLite $db $table"
  add "ogr2ogr -f XLSX" - "$xlsx" "ogr2ogr -f XLSX $xlsx $table"
else
  echo "ogr2ogr is not installed (gdal-bin): the peers are left out"
fi

declare -A times mem
for name in "${names[@]}"; do times[$name]=""; mem[$name]=0; done
for ((round = 1; round <= rounds; round++)); do
  for name in "${names[@]}"; do
    read -r s m _ < <(eval "\"$measure\" 1 \"${stdout_of[$name]}\" \"${remove_of[$name]}\" -- ${command_of[$name]}")
    times[$name]+="$s "
    [ "$m" -gt "${mem[$name]}" ] && mem[$name]=$m
  done
done
declare -A summed
for name in "${names[@]}"; do
  [ "${remove_of[$name]}" = - ] || rm -f "${remove_of[$name]}"
  summed[$name]=$(eval "bench/tree_memory.py ${command_of[$name]}")
done
rm -f "$csv" "$db" "$xlsx" "$txt"

median() { tr ' ' '\n' <<< "$1" | grep . | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
ratios() {
  paste -d ' ' <(tr ' ' '\n' <<< "$1" | grep .) <(tr ' ' '\n' <<< "$2" | grep .) |
    awk '{ printf "%.2f\n", $1 / $2 }' | sort -g
}
ratio() {
  local r
  r=$(ratios "${times[$1]}" "${times[$2]}")
  echo "$(median "$r") ($(head -n 1 <<< "$r")-$(tail -n 1 <<< "$r"))"
}

echo "$(date -u +%F), $(nproc) cores, $(uname -sr); $rounds rounds"
echo "table: $records records, $(stat -c %s "$table") bytes"
echo
printf '%-24s %9s %18s %10s %10s %10s\n' command seconds "x cat" "peak KiB" "PSS KiB" "RSS KiB"
for name in "${names[@]}"; do
  read -r pss rss <<< "${summed[$name]}"
  printf '%-24s %9s %18s %10s %10s %10s\n' "$name" "$(median "${times[$name]}")" "$(ratio "$name" cat)" "${mem[$name]}" \
    "$pss" "$rss"
done
if command -v ogr2ogr > /dev/null; then
  echo
  echo "korvex-csv takes $(ratio korvex-csv "ogr2ogr -f CSV") times the time of ogr2ogr -f CSV"
  echo "korvex-sqlite takes $(ratio korvex-sqlite "ogr2ogr -f SQLite") times the time of ogr2ogr -f SQLite"
  if [ -n "${times[korvex-xlsx]+set}" ]; then
    echo "korvex-xlsx takes $(ratio korvex-xlsx "ogr2ogr -f XLSX") times the time of ogr2ogr -f XLSX"
  fi
fi
