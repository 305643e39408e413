#!/usr/bin/env bash
# Runs the tests on other processors: i386, armhf, arm64 and s390x (big-endian). For each,
# the interpreter is cross-built statically with Debian's cross compiler (the toolchain
# files of cmake/), and the end-to-end tests, the examples and the #! scripts of this
# machine's build are run against it under qemu-user: the harness takes the interpreter
# from PELLUX_TEST_BIN, here a launcher that starts it under qemu. The unit tests and the
# fuzz replays are cross-built too (with GoogleTest from /usr/src/googletest) and run
# under qemu; so is the file past 4 GiB on the two 32-bit processors. On i386, the sums of
# increment and decrement are checked besides at -O0 and -O2 with g++ and with clang.
#
# The byte sweeps of tests/e2e/garbage_test.cpp (some four thousand starts of the
# interpreter, ten minutes under qemu) and the memory measurements (which would measure
# qemu) are left out here; they run natively in scripts/test.sh.
#
# Usage: scripts/cross.sh [HOST_BUILD_FOLDER [ARCH...]]
#   HOST_BUILD_FOLDER  a configured build of this machine with the tests (default: build)
#   ARCH               some of i386 armhf arm64 s390x (default: all four)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
host=$(cd "${1:-$root/build}" && pwd)
shift || true
arches=("$@")
[ ${#arches[@]} -gt 0 ] || arches=(i386 armhf arm64 s390x)
out="$root/build-cross"
mkdir -p "$out"

# The harness binaries of this machine, which run every case against the foreign build.
cmake --build "$host" -j "$(nproc)" --target pellux_e2e_tests pellux_example_tests \
  pellux_garbage_tests pellux_large_file_tests >/dev/null

qemu_of() {
  case "$1" in
    i386) echo i386 ;; armhf) echo arm ;; arm64) echo aarch64 ;; s390x) echo s390x ;;
  esac
}
triple_of() {
  sed -n 's/^set(PELLUX_CROSS_TRIPLE \(.*\))$/\1/p' "$root/cmake/toolchain-$1.cmake"
}

# launcher DIR QEMU BINARY: DIR/pellux starts BINARY under qemu, with argv[0] "pellux", so
# that the harness, and env in a #! line, can start it as if it were native.
launcher() {
  mkdir -p "$1"
  printf '#!/bin/sh\nexec /usr/bin/qemu-%s-static -0 pellux %s "$@"\n' "$2" "$3" >"$1/pellux"
  chmod +x "$1/pellux"
}

# check ARCH WHAT COMMAND...: runs one test binary, its output to the arch's log.
check() {
  local arch=$1 what=$2
  shift 2
  echo "== $what" >>"$out/$arch.log"
  if ! "$@" --gtest_brief=1 >>"$out/$arch.log" 2>&1; then
    echo "$arch: $what failed" >>"$out/$arch.failed"
  fi
}

# step ARCH COMMAND...: runs one build step, its output to the arch's log; 1 on failure.
step() {
  local arch=$1
  shift
  "$@" >>"$out/$arch.log" 2>&1 && return 0
  echo "$arch: failed: $*" >>"$out/$arch.failed"
  return 1
}

# run_arch ARCH: builds and tests one processor; its output goes to build-cross/ARCH.log,
# and build-cross/ARCH.failed names what failed.
run_arch() {
  local arch=$1 qemu triple toolchain b
  qemu=$(qemu_of "$arch")
  triple=$(triple_of "$arch")
  toolchain="$root/cmake/toolchain-$arch.cmake"
  b="$out/$arch"
  rm -f "$out/$arch.log" "$out/$arch.failed"

  # GoogleTest for the target, built once and kept in the build folder.
  if [ ! -f "$b/gtest-root/lib/cmake/GTest/GTestConfig.cmake" ]; then
    step "$arch" cmake -S /usr/src/googletest -B "$b/gtest" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$b/gtest-root" ||
      return 1
    step "$arch" cmake --build "$b/gtest" -j 1 || return 1
    step "$arch" cmake --install "$b/gtest" || return 1
  fi
  # cpack in this folder (tests/deb_test.sh makes the package for this processor from it)
  # builds what the package holds, not first every test harness: those run from the
  # host's build, and building them here for nothing took three minutes a processor.
  step "$arch" cmake -S "$root" -B "$b/pellux" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DPELLUX_WERROR=ON -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
    -DGTest_DIR="$b/gtest-root/lib/cmake/GTest" || return 1
  step "$arch" cmake --build "$b/pellux" -j 1 --target pellux pellux_unit_tests \
    pellux_fuzz_run pellux_fuzz_args pellux_fuzz_store || return 1
  # Static, so that qemu needs no libraries of the target to run it.
  file -b "$b/pellux/pellux" | grep -q 'statically linked' ||
    echo "$arch: the interpreter is not linked statically" >>"$out/$arch.failed"
  launcher "$b/launch" "$qemu" "$b/pellux/pellux"

  export PELLUX_TEST_BIN="$b/launch/pellux" PELLUX_TEST_EMULATOR="qemu-$qemu"
  check "$arch" "end to end" "$host/tests/pellux_e2e_tests"
  check "$arch" "examples and #! scripts" "$host/tests/pellux_example_tests"
  check "$arch" "hostile input" "$host/tests/pellux_garbage_tests" --gtest_filter='Garbage.*'
  case "$arch" in
    i386 | armhf) check "$arch" "file past 4 GiB" "$host/tests/pellux_large_file_tests" ;;
  esac
  unset PELLUX_TEST_BIN PELLUX_TEST_EMULATOR

  # The unit tests and fuzz replays are linked dynamically: qemu finds the target's C and
  # C++ libraries where Debian's cross packages put them.
  local run=(/usr/bin/qemu-"$qemu"-static -L "/usr/$triple")
  check "$arch" "unit tests" "${run[@]}" "$b/pellux/tests/pellux_unit_tests"
  local t
  for t in run args store; do
    echo "== fuzz replay: $t" >>"$out/$arch.log"
    "${run[@]}" "$b/pellux/tests/fuzz/pellux_fuzz_$t" "$root/tests/fuzz/corpus/$t" \
      "$root/tests/fuzz/regressions/$t" >>"$out/$arch.log" 2>&1 ||
      echo "$arch: fuzz replay $t failed" >>"$out/$arch.failed"
  done

  if [ "$arch" = i386 ]; then
    # The x87 unit: the sums must come out the same whatever the compiler and its level.
    local cc opt d
    for cc in gcc clang; do
      for opt in -O0 -O2; do
        d="$b/x87-$cc$opt"
        step "$arch" env PELLUX_CROSS_COMPILER="$([ $cc = clang ] && echo clang || true)" \
          cmake -S "$root" -B "$d" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DPELLUX_TESTS=OFF \
          -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="$opt" -DPELLUX_WERROR=ON || return 1
        step "$arch" cmake --build "$d" -j 1 --target pellux || return 1
        launcher "$d/launch" "$qemu" "$d/pellux"
        PELLUX_TEST_BIN="$d/launch/pellux" PELLUX_TEST_EMULATOR="qemu-$qemu" \
          check "$arch" "sums with $cc $opt" "$host/tests/pellux_e2e_tests" \
          --gtest_filter='Step.*'
      done
    done
  fi
}

# The processors run side by side, as many at a time as there are cores.
pids=()
names=()
start=$(date +%s)
for arch in "${arches[@]}"; do
  [ -f "$root/cmake/toolchain-$arch.cmake" ] || {
    echo "cross.sh: no toolchain for $arch" >&2
    exit 2
  }
  while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do
    sleep 1
  done
  (
    t0=$(date +%s)
    run_arch "$arch" || true  # what failed is in build-cross/ARCH.failed
    echo "cross: $arch done in $(($(date +%s) - t0)) s"
  ) &
  pids+=($!)
  names+=("$arch")
done
wait "${pids[@]}" || true

failed=0
for arch in "${names[@]}"; do
  if [ -s "$out/$arch.failed" ]; then
    failed=1
    grep -B2 -A12 -E 'FAILED|Failure|rror' "$out/$arch.log" | tail -n 80 >&2 || true
    cat "$out/$arch.failed" >&2
  fi
done
echo "cross: ${names[*]} in $(($(date +%s) - start)) s"
[ "$failed" = 0 ] || {
  echo "cross.sh: failures above (whole logs in $out)" >&2
  exit 1
}
