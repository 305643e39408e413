#!/usr/bin/env bash
# Builds the interpreter when needed and runs one Pellux program (the greeting example
# when none is named). Usage: scripts/run.sh [program.pellux]
#
# Installs CMake, make and a compiler first when they are missing (scripts/deps.sh). A new
# build folder is configured without the tests, so running a program never needs the test
# framework; a folder that scripts/test.sh configured keeps its tests, and only the
# interpreter is built here either way.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" build >&2
if [ ! -f "$root/build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DPELLUX_TESTS=OFF >/dev/null
fi
cmake --build "$root/build" --target pellux -j "$(nproc)" >/dev/null
exec "$root/build/pellux" "${1:-$root/examples/greeting.pellux}"
