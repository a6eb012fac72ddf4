#!/usr/bin/env bash
# Builds the program and the whole test suite with Debian's cross compiler for
# one architecture, GoogleTest included (built from /usr/src/googletest with
# the same compiler), and runs the suite under qemu's user-mode emulator.
#
#   packaging/cross-test.sh ARCH      (ARCH: arm64, armhf, i386, s390x, ppc64el)
#
# Where this machine runs the target's programs itself, as amd64 runs i386
# ones, they run there instead, through the target's loader (CROSS_RUNNER=qemu
# takes qemu all the same). Then the target's packages are built and checked.
#
# The build goes to build-cross-ARCH (or $CROSS_BUILD_DIR): a Release build
# without sanitizers. It installs the cross compiler and qemu-user with
# apt-get where they are missing. JOBS= sets the parallel jobs (default: the
# processors), CTEST_ARGS= adds words to ctest's command line.
set -euo pipefail
cd "$(dirname "$0")/.."

arch=${1:?usage: packaging/cross-test.sh ARCH (arm64, armhf, i386, s390x, ppc64el)}
case "$arch" in
  arm64)   triplet=aarch64-linux-gnu     qemu=aarch64 processor=aarch64 ;;
  armhf)   triplet=arm-linux-gnueabihf   qemu=arm     processor=armv7l ;;
  i386)    triplet=i686-linux-gnu        qemu=i386    processor=i686 ;;
  s390x)   triplet=s390x-linux-gnu       qemu=s390x   processor=s390x ;;
  ppc64el) triplet=powerpc64le-linux-gnu qemu=ppc64le processor=ppc64le ;;
  *) echo "cross-test.sh: unknown architecture $arch (arm64, armhf, i386, s390x, ppc64el)" >&2; exit 2 ;;
esac

packages=("g++-$triplet" qemu-user cmake make libgtest-dev locales dpkg-dev lintian file fuse3 libfuse3-dev pkg-config)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

jobs=${JOBS:-$(nproc)}
root=$(pwd)
build=$(realpath -m "${CROSS_BUILD_DIR:-build-cross-$arch}")
sysroot=/usr/$triplet
mkdir -p "$build"

# What runs the target's programs: qemu's user mode, or, where this machine
# runs them itself (i386 programs on amd64), the target's own loader with its
# libraries from the cross compiler's sysroot. Run there, a 32-bit program
# meets the 32-bit system's limits itself: under qemu a 64-bit process opens
# its files (which hides a missing large-file open) and the memory counted is
# the emulator's. CROSS_RUNNER=qemu takes qemu all the same.
loader=$(ls "$sysroot"/lib/ld-linux*.so.* 2>/dev/null | head -n 1 || true)
echo 'int main(void) { return 0; }' | "$triplet-gcc" -x c - -o "$build/probe"
if [ "${CROSS_RUNNER:-}" != qemu ] && [ -n "$loader" ] &&
   "$loader" --library-path "$sysroot/lib" "$build/probe" 2> /dev/null; then
  emulator="$loader --library-path $sysroot/lib"
  runner="the target's loader $loader"
else
  emulator="$(command -v "qemu-$qemu") -L $sysroot"
  runner="qemu-$qemu -L $sysroot"
fi

# The toolchain: the target's compiler, its libraries from the sysroot, and
# the emulator that runs what it builds (ctest and the test discovery use it;
# the tests start the program through it).
toolchain=$build/toolchain.cmake
cat > "$toolchain" <<TOOLCHAIN
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR $processor)
set(CMAKE_C_COMPILER $triplet-gcc)
set(CMAKE_CXX_COMPILER $triplet-g++)
set(CMAKE_STRIP $(command -v "$triplet-strip"))
set(CMAKE_FIND_ROOT_PATH $sysroot $build/googletest)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR $emulator)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE $arch)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS $sysroot/lib)
TOOLCHAIN

start=$(date +%s)
# GoogleTest, once per build directory.
if [ ! -f "$build/googletest/lib/cmake/GTest/GTestConfig.cmake" ]; then
  echo "+ GoogleTest for $arch"
  cmake -S /usr/src/googletest -B "$build/googletest-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON \
    -DCMAKE_INSTALL_PREFIX="$build/googletest" > /dev/null
  cmake --build "$build/googletest-build" -j "$jobs" > /dev/null
  cmake --install "$build/googletest-build" > /dev/null
fi

# The tests' FUSE file system serves the mount from outside the program
# under test, so it is a program of this machine's, built with its own
# compiler, where libfuse 3 is installed here.
host_fs=()
if pkg-config --exists fuse3 2> /dev/null; then
  # shellcheck disable=SC2046
  g++ -std=c++20 -O2 "$root/tests/test_file_system.cc" $(pkg-config --cflags --libs fuse3) \
    -o "$build/korvex_test_fs"
  host_fs=(-DKORVEX_HOST_TEST_FS="$build/korvex_test_fs")
fi

echo "+ korvex and its tests for $arch ($triplet)"
cmake -S "$root" -B "$build/korvex" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DGTest_DIR="$build/googletest/lib/cmake/GTest" "${host_fs[@]}" > /dev/null
cmake --build "$build/korvex" -j "$jobs" > /dev/null
built=$(date +%s)

echo "+ ctest, the programs run by $runner"
status=0
# shellcheck disable=SC2086
ctest --test-dir "$build/korvex" -j "$jobs" --output-on-failure --output-junit "$build/results.xml" \
  ${CTEST_ARGS:-} > "$build/ctest.log" 2>&1 || status=$?
grep -vE '^ +Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed ' "$build/ctest.log" || true

# The Debian packages for the target, from the same Release build, checked
# with lintian as packaging/check.sh checks the machine's own: no tag at all,
# pedantic and experimental ones included. The commands' package is for
# every architecture, and the same on each.
echo "+ packages for $arch"
(cd "$build/korvex" && rm -f ./*.deb && cpack -G DEB > /dev/null)
deb=$(ls "$build"/korvex/korvex_*_"$arch".deb)
commands=$(ls "$build"/korvex/korvex-python_*_all.deb)
for package in "$deb" "$commands"; do
  tags=$(lintian --pedantic -I -E "$package" 2>&1 | grep -E '^[EWIPXO]: ' || true)
  if [ -n "$tags" ]; then
    echo "$tags"
    status=1
  fi
done
echo "packages: $deb ($(dpkg-deb -f "$deb" Depends)), $commands ($(dpkg-deb -f "$commands" Depends))"

end=$(date +%s)
cases=$(grep -c '<testcase ' "$build/results.xml" 2>/dev/null || true)
skips=$(grep -c '<skipped' "$build/results.xml" 2>/dev/null || true)
failures=$(grep -c '<failure' "$build/results.xml" 2>/dev/null || true)
echo "cross test $arch: $((cases - skips - failures)) passed, $skips skipped, $failures failed;" \
  "build $((built - start)) s, tests and package $((end - built)) s"
exit "$status"
