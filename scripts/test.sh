#!/usr/bin/env bash
# Builds the interpreter and every test, then runs them all. Warnings are errors here.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

echo "== build and test (Release)"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DPELLUX_WERROR=ON >/dev/null
cmake --build "$root/build" -j "$jobs"
ctest --test-dir "$root/build" --output-on-failure -j "$jobs"
