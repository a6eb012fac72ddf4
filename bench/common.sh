# What the benchmark scripts share: the peers installed where they are
# missing, and the program and the benchmark's tools built for release.
# Sourced from the project's root.

# install_peers COMMAND:PACKAGE ...: as root where apt-get is found, installs
# each package whose command is missing; a peer that cannot be had is left
# out of the timings.
install_peers() {
  [ "$(id -u)" = 0 ] && command -v apt-get > /dev/null || return 0
  for peer in "$@"; do
    if ! command -v "${peer%%:*}" > /dev/null; then
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${peer#*:}" > /dev/null 2>&1 ||
        { apt-get update -qq > /dev/null 2>&1 && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${peer#*:}" > /dev/null 2>&1; } || true
    fi
  done
}

# Builds into build-bench and sets korvex, measure, make_table and floor.
# KORVEX=/path/to/korvex times that binary in place of the one built here
# (the benchmark's tools are still this tree's).
build_bench() {
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKORVEX_BUILD_TESTS=OFF -DKORVEX_BUILD_BENCH=ON > /dev/null
  cmake --build build-bench -j "$(nproc)" > /dev/null
  korvex=$PWD/build-bench/korvex
  if [ -n "${KORVEX:-}" ]; then
    korvex=$(realpath "$KORVEX")
    [ -x "$korvex" ] || { echo "KORVEX=$KORVEX is not a program" >&2; exit 2; }
  fi
  measure=$PWD/build-bench/korvex_measure
  make_table=$PWD/build-bench/korvex_make_table
  floor=$PWD/build-bench/korvex_floor
}
