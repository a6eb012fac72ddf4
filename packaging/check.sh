#!/usr/bin/env bash
# Builds the Debian package from the release configuration, checks it with
# lintian (no error, no warning, pedantic tags included), installs it, uses
# what it installed (the manual page's examples among it), and removes it again.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build-pkg -DKORVEX_BUILD_TESTS=OFF > /dev/null
cmake --build build-pkg -j "$(nproc)" > /dev/null
(cd build-pkg && rm -f korvex_*.deb && cpack -G DEB > /dev/null)
deb=$(ls build-pkg/korvex_*.deb)
echo "+ lintian --pedantic $deb"
lintian --pedantic -I -E --fail-on error,warning "$deb" 2>&1 | grep -v 'running with root privileges' || true
lintian --pedantic --fail-on error,warning "$deb" > /dev/null 2>&1

if [ "$(id -u)" = 0 ]; then
  cmake -S . -B build-pkg-tests > /dev/null
  cmake --build build-pkg-tests -j "$(nproc)" --target korvex_tests > /dev/null
  echo "+ apt-get install ./$deb"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "./$deb" > /dev/null
  status=0
  {
    man -w korvex | grep -q '/usr/share/man/man1/korvex.1.gz'
    test -f /usr/share/doc/korvex/README.md
    test -f /usr/share/doc/korvex/copyright
    korvex /s // /usr/share/doc/korvex/examples/stock 2> /dev/null | tr -d '\r' |
      grep -q '^Structure of /usr/share/doc/korvex/examples/stock.dbf:$'
    # The manual page's examples, as written, against what the package installed.
    KORVEX_TEST_INSTALLED=1 build-pkg-tests/korvex_tests --gtest_brief=1 \
      --gtest_filter='ManualPage/ManualPageExample.*'
  } || status=$?
  DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq korvex > /dev/null
  if [ "$status" != 0 ]; then
    echo "the installed package does not work"
    exit 1
  fi
fi
echo "package ok: $deb"
