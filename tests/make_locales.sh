#!/bin/sh
# Builds the locales the date tests use into DIR, in parallel, from the
# locale sources the system carries (Debian's locales package), without root.
# A locale that cannot be built is left out: the tests that need it skip.
#
#   make_locales.sh [--big-endian|--little-endian] DIR LOCALE...
#
# LOCALE as de_DE, built as de_DE.UTF-8; the byte order is that of the
# machine the tests run on (the build machine's when none is given).
order=
case "$1" in
  --big-endian|--little-endian) order=$1; shift ;;
esac
dir=$1
shift
mkdir -p "$dir"
if ! command -v localedef >/dev/null 2>&1; then
  echo "make_locales.sh: localedef not found; the locale tests will skip" >&2
  exit 0
fi
for name in "$@"; do
  # -c: keep a locale that localedef only warns about.
  localedef -c $order -i "$name" -f UTF-8 "$dir/$name.UTF-8" >/dev/null 2>&1 &
done
wait
for name in "$@"; do
  [ -f "$dir/$name.UTF-8/LC_TIME" ] || echo "make_locales.sh: could not build $name.UTF-8; its tests will skip" >&2
done
exit 0
