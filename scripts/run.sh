#!/usr/bin/env bash
# Builds the interpreter when needed and runs one Pellux program (the greeting example
# when none is named). Usage: scripts/run.sh [program.pellux]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" --target pellux -j "$(nproc)" >/dev/null
exec "$root/build/pellux" "${1:-$root/examples/greeting.pellux}"
