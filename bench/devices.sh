#!/usr/bin/env bash
# What each speed device gains: builds the program again with one device
# taken out at a time (a one-line change to a copy of the committed tree),
# and times each build's tabular listing into a named file, standard output
# into a file, a pipe, and the mask of every field, against `cat` of the
# same table in the same round (interleaved rounds, output removed and the
# disk written back before each run; medians of the ratios). A row that
# differs from the first by less than the spread between rounds (about 0.1)
# shows no gain.
#
#   bench/devices.sh [RECORDS]     ROUNDS=25  WORK=/tmp/korvex-bench
set -euo pipefail
cd "$(dirname "$0")/.."
records=${1:-1000000}
rounds=${ROUNDS:-25}
work=${WORK:-/tmp/korvex-bench}
mkdir -p "$work"
root=$PWD
trees=$(mktemp -d)
cleanup() {
  for tree in "$trees"/src-*; do [ -d "$tree" ] && git -C "$root" worktree remove --force "$tree"; done
  rm -rf "$trees"
}
trap cleanup EXIT

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKORVEX_BUILD_TESTS=OFF -DKORVEX_BUILD_BENCH=ON > /dev/null
cmake --build build-bench -j "$(nproc)" > /dev/null
measure=$root/build-bench/korvex_measure
table=$work/table$records.dbf
[ -f "$table" ] || "$root/build-bench/korvex_make_table" "$table" "$records"
out=$work/out.txt

# name, file, sed program: the device taken out.
variants=(
  "as committed||"
  "no space ahead|src/platform/file_space.cc|s|^void FileSpace::extend(std::uint64_t end) {|&\n    if (end) return;|"
  "space ahead bound 32 MiB|src/platform/file_space.h|s|kMostAhead = 8u << 20|kMostAhead = 32u << 20|"
  "no writer thread|src/platform/text_output.cc|s|CPU_COUNT(\&cpus) > 1;|CPU_COUNT(\&cpus) > 100000;|"
  "writer thread on a pipe too|src/platform/text_output.cc|s|::isatty(fd) == 0 \&\& !isPipe(fd) \&\&|::isatty(fd) == 0 \&\&|"
  "pipe buffer as it is|src/platform/text_output.cc|s|if (isBuffered \&\& fd >= 0 \&\& isPipe(fd)) ::fcntl|if (false) ::fcntl|"
  "byte scans portable|src/platform/byte_scan.cc|s|^FindAny chooseFindAny() {|&\n    if (true) return findAnyPortable;|"
  "no line plan|src/listing/line_plan.h|s|^    counterBytes = counterLength;|&\n    if (lineRoom) return;|"
  "output blocks 256 KiB|src/platform/text_output.h|s|kBlockSize = 512 \* 1024|kBlockSize = 256 * 1024|"
)
binaries=()
for i in "${!variants[@]}"; do
  IFS='|' read -r name file program <<< "${variants[$i]}"
  tree=$trees/src-$i
  git worktree add -q --detach "$tree" HEAD
  if [ -n "$file" ]; then
    sed -i "$program" "$tree/$file"
    if git -C "$tree" diff --quiet; then
      echo "the change for \"$name\" no longer applies to $file" >&2
      exit 1
    fi
  fi
  cmake -S "$tree" -B "$trees/build-$i" -DCMAKE_BUILD_TYPE=Release -DKORVEX_BUILD_TESTS=OFF > /dev/null
  cmake --build "$trees/build-$i" -j "$(nproc)" > /dev/null
  binaries+=("$trees/build-$i/korvex")
done

cat "$table" > /dev/null
mask='$1$t$2$t$3$t$4$t$5$t$6$t$7$t$8$t$9$t$10'
declare -A ratios peak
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
    peak[$i]=$m
    read -r s _ < <("$measure" 1 "$out" "$out" -- "$k" // "$table")
    ratios[$i,stdout]+="$(ratio "$s" "$c") "
    read -r s _ < <("$measure" 1 - "$out" -- sh -c "'$k' // '$table' | cat > /dev/null")
    ratios[$i,pipe]+="$(ratio "$s" "$c") "
    read -r s _ < <("$measure" 1 - "$out" -- "$k" /m "$mask" // "$table" "$out")
    ratios[$i,mask]+="$(ratio "$s" "$c") "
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
