#!/usr/bin/env bash
# Runs the tests with every start of the interpreter under valgrind's memcheck, in
# build-vg: a dynamically linked build, since memcheck sees into a static one poorly.
# The slow tests (labels heavy and sweep) are left out. Any memcheck error fails the pass:
# the interpreter then exits with status 99, which no test expects, and every error is
# also written to a log of its own, which the script shows and fails on.
#
# Usage: scripts/valgrind.sh [ctest arguments...]  (e.g. -R RunLoop to run a few)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-vg"
logs="$build/valgrind-logs"
valgrind=$(command -v valgrind)

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLUX_STATIC=OFF \
  -DPELLUX_WERROR=ON >/dev/null
cmake --build "$build" -j 2
rm -rf "$logs"
mkdir -p "$logs"

# Read by the test harness only (tests/support/sandbox.cpp); split at blanks.
export PELLUX_TEST_WRAPPER="$valgrind --tool=memcheck --error-exitcode=99 -q \
--log-file=$logs/%p.log"
status=0
ctest --test-dir "$build" --output-on-failure -j 2 -LE 'heavy|sweep' "$@" || status=$?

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
