#!/usr/bin/env bash
# Builds the two Debian packages from the release configuration, korvex (the
# tool) and korvex-python (the data commands and their module), and checks
# each with lintian: no tag at all, pedantic and experimental ones included.
# As root it then installs them, uses what they installed (the manual page's
# examples and every command among it) and removes them, first the commands'
# package alone and then the tool with it, and checks that each removal
# leaves the machine's files as they were before the install; then the same
# for an install from source into /usr/local and into ~/.local, removed by
# the uninstall target.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build-pkg -DKORVEX_BUILD_TESTS=OFF > /dev/null
cmake --build build-pkg -j "$(nproc)" > /dev/null
(cd build-pkg && rm -f ./*.deb && cpack -G DEB > /dev/null)
tool=$(ls build-pkg/korvex_*.deb)
commands=$(ls build-pkg/korvex-python_*_all.deb)
for deb in "$tool" "$commands"; do
  echo "+ lintian --pedantic $deb"
  tags=$(lintian --pedantic -I -E "$deb" 2>&1 | grep -E '^[EWIPXO]: ' || true)
  if [ -n "$tags" ]; then
    echo "$tags"
    exit 1
  fi
done
if dpkg-deb -c "$tool" | grep -E 'python|\.py$'; then
  echo "the tool's package holds Python"
  exit 1
fi

if [ "$(id -u)" != 0 ]; then
  echo "packages ok (not root: not installed): $tool $commands"
  exit 0
fi

cmake -S . -B build-pkg-tests > /dev/null
cmake --build build-pkg-tests -j "$(nproc)" --target korvex_tests > /dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The files of the machine, but for what dpkg, apt and the logs keep of
# their own and the caches (man-db's index among them); $1 names the list.
files() {
  find /usr /etc /var /opt /srv -xdev \( -path /var/lib/dpkg -o -path /var/lib/apt -o -path /var/cache \
    -o -path /var/log -o -path /var/tmp -o -path /var/lib/man-db \) -prune -o -printf '%y %p\n' 2> /dev/null |
    sort > "$work/$1"
}
same() {
  if ! diff "$work/$1" "$work/$2" > "$work/diff"; then
    echo "$3: the files differ from before:"
    cat "$work/diff"
    exit 1
  fi
}
apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -y -qq "$@" > /dev/null; }

# What the installed commands and the module do, and the manual page's
# examples as written, against what is installed; nothing they run writes
# anywhere in the machine's files.
use() {
  local status=0
  {
    man -w korvex | grep -q "^$1/share/man/man1/korvex.1.gz$"
    for command in korvex-sqlite korvex-csv korvex-xlsx korvex-codepage; do
      test "$(command -v "$command")" = "$1/bin/$command"
      man -w "$command" | grep -q "^$1/share/man/man1/$command.1.gz$"
    done
    test -f "$1/share/doc/korvex/README.md"
    /usr/bin/python3 tests/installed_test.py --installed "$1" "$2" "$PWD" "$work/use"
    (cd / && /usr/bin/python3 -c 'import importlib.util; print(importlib.util.find_spec("korvex_frame").origin)') | grep -q "^$2/korvex_frame.py$"
    # The manual page's examples name the package's paths.
    if [ "$1" = /usr ]; then
      KORVEX_TEST_INSTALLED=1 build-pkg-tests/korvex_tests --gtest_brief=1 \
        --gtest_filter='ManualPage/ManualPageExample.*'
    fi
  } || status=$?
  if [ "$status" != 0 ]; then
    echo "$3 does not work"
    exit 1
  fi
}

echo "+ apt-get install ./$tool ./$commands"
files before
apt_get install "./$tool"
files tool
apt_get install "./$commands"
files both
ls /usr/lib/python3/dist-packages/__pycache__/korvex_frame.cpython-*.pyc > /dev/null
use /usr /usr/lib/python3/dist-packages "the installed package"
files used
same both used "after the runs"
echo "+ apt-get remove korvex-python, then korvex"
apt_get remove korvex-python
files removed
same tool removed "korvex-python removed"
apt_get remove korvex
files removed
same before removed "korvex removed"
echo "+ apt-get install both, apt-get remove korvex"
apt_get install "./$tool" "./$commands"
apt_get remove korvex
files removed
same before removed "korvex removed with korvex-python"

# An install from source: into /usr/local, then into the home, each taken
# away again by the uninstall target.
site=$(/usr/bin/python3 -c 'import sys; print("lib/python%d.%d" % sys.version_info[:2])')
for prefix in /usr/local "$HOME/.local"; do
  echo "+ cmake --install build-pkg --prefix $prefix"
  files before
  find "$HOME/.local" 2> /dev/null | sort > "$work/home-before" || true
  cmake --install build-pkg --prefix "$prefix" > /dev/null
  module=$prefix/$site/dist-packages
  [ "$prefix" = /usr/local ] || module=$prefix/$site/site-packages
  PATH="$prefix/bin:$PATH" use "$prefix" "$module" "the install into $prefix"
  cmake --build build-pkg --target uninstall > /dev/null
  files removed
  same before removed "the uninstall from $prefix"
  find "$HOME/.local" 2> /dev/null | sort > "$work/home-after" || true
  same home-before home-after "the uninstall from $prefix, in the home"
done
echo "packages ok: $tool $commands"
