#!/usr/bin/env bash
# Runs the tests with every start of the interpreter under valgrind's memcheck. The tests
# are those of a build folder of this machine (scripts/test.sh gives its own, so that they
# are not built twice); the interpreter and the checker they start are built alone in
# build-vg, linked dynamically, since memcheck sees into a static one poorly (the static C
# library's own start-up reads as errors), and with their debug information, so that a
# report names the lines. The test harness takes them from PELLUX_TEST_BIN and
# PELLUX_CHECK_TEST_BIN. The slow tests (labels heavy and sweep) are left out. Any memcheck
# error fails the pass: the program then exits with status 99, which no test expects, and
# every error is also written to a log of its own, which the script shows and fails on
# (the logs stay in build-vg/valgrind-logs).
#
# Usage: scripts/valgrind.sh [BUILD [ctest arguments...]]  (e.g. build -R RunLoop)
#   BUILD  a build folder with the tests (default: build, configured here if need be)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tests=${1:-$root/build}
shift || true
build="$root/build-vg"
logs="$build/valgrind-logs"
valgrind=$(command -v valgrind)

if [ ! -f "$tests/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$tests" -DCMAKE_BUILD_TYPE=Release -DPELLUX_TESTS=ON >/dev/null
fi
cmake --build "$tests" -j 2
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLUX_STATIC=OFF \
  -DPELLUX_TESTS=OFF -DPELLUX_WERROR=ON >/dev/null
cmake --build "$build" -j 2 --target pellux pellux-check

# Some tests run the interpreter as an ordinary user, who must reach it and memcheck's log
# folder; the build folder may lie where that user cannot enter (a clone under /root). So
# the two programs and the logs go into a scratch folder open to every user, and the logs
# are kept in build-vg afterwards.
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
chmod 0755 "$stage"
cp "$build/pellux" "$build/pellux-check" "$stage/"
mkdir "$stage/logs"
chmod 1777 "$stage/logs"

# Read by the test harness only (tests/support/sandbox.cpp); split at blanks.
export PELLUX_TEST_BIN="$stage/pellux" PELLUX_CHECK_TEST_BIN="$stage/pellux-check"
export PELLUX_TEST_WRAPPER="$valgrind --tool=memcheck --error-exitcode=99 -q \
--log-file=$stage/logs/%p.log"
status=0
ctest --test-dir "$tests" --output-on-failure -j 2 -LE 'heavy|sweep' "$@" || status=$?
rm -rf "$logs"
cp -r "$stage/logs" "$logs"

found=$(find "$logs" -type f -size +0c | sort)
if [ -n "$found" ]; then
  for f in $found; do
    echo "--- $f"
    head -n 40 "$f"
  done
  echo "valgrind: memcheck reported errors (logs in $logs)" >&2
  exit 1
fi
runs=$(find "$logs" -type f | wc -l)
echo "valgrind: $runs runs of the interpreter, no memcheck error"
exit "$status"
