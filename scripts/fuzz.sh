#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UBSan) in build-fuzz and
# runs each one for a bounded time, from its seed and regression corpora in tests/fuzz.
# Any finding (a crash, a failed check, a hang, a leak) fails the script; the input that
# caused it is left in build-fuzz/fuzz-findings. Once the fault is fixed, that file goes
# into tests/fuzz/regressions/TARGET, where every build's tests replay it.
#
# Usage: scripts/fuzz.sh [SECONDS [TARGET...]]  (targets: run args store check)
# SECONDS per target defaults to 60 under CI (CI=true) and 10 otherwise.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
default_secs=10
[ "${CI:-}" = true ] && default_secs=60
secs=${1:-$default_secs}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(run args store check)

# Long enough for a line past the 8190-byte limit and for store values past 4095 bytes.
declare -A max_len=([run]=12000 [args]=9000 [store]=12000 [check]=12000)

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPELLUX_FUZZ=ON -DPELLUX_WERROR=ON >/dev/null
cmake --build "$build" -j 2 --target "${targets[@]/#/pellux_fuzz_}" >/dev/null

findings="$build/fuzz-findings"
mkdir -p "$findings"
# The targets' scratch folders go in one folder of this run's, removed at its end however
# the fuzzers ended: one ended by libFuzzer for a time-out or a crash leaves its own behind.
shm=/dev/shm
[ -d "$shm" ] && [ -w "$shm" ] || shm=${TMPDIR:-/tmp}
scratch=$(mktemp -d "$shm/pellux-fuzz-run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export PELLUX_FUZZ_SCRATCH="$scratch"
# One target: its fuzzer, its log in build-fuzz/fuzz-TARGET.log; the status of the fuzzer.
fuzz_one() {
  local t=$1
  local corpus="$build/fuzz-corpus/$t"  # what the fuzzer learns; kept between local runs
  mkdir -p "$corpus"
  "$build/tests/fuzz/pellux_fuzz_$t" -max_total_time="$secs" -timeout=10 \
    -rss_limit_mb=2048 -max_len="${max_len[$t]}" -print_final_stats=1 \
    -artifact_prefix="$findings/$t-" \
    "$corpus" "$root/tests/fuzz/corpus/$t" "$root/tests/fuzz/regressions/$t" \
    >"$build/fuzz-$t.log" 2>&1
}

# The targets run side by side, as many at a time as there are cores. Each fuzzer is one
# process, so each still has a core for its seconds, and the pass takes a fraction of the
# time it took one after the other.
cores=$(nproc)
failed=0
for ((i = 0; i < ${#targets[@]}; i += cores)); do
  batch=("${targets[@]:i:cores}")
  pids=()
  for t in "${batch[@]}"; do
    echo "== fuzz $t for ${secs}s"
    fuzz_one "$t" &
    pids+=($!)
  done
  for j in "${!batch[@]}"; do
    t=${batch[j]}
    log="$build/fuzz-$t.log"
    if ! wait "${pids[j]}"; then
      tail -n 60 "$log"
      echo "fuzz $t: finding in $findings (full log: $log)" >&2
      failed=1
      continue
    fi
    # The last status line: executions (#N), coverage (cov) and features (ft) reached.
    echo "fuzz $t:"
    grep -E '^#[0-9]+[[:space:]]+DONE' "$log" || tail -n 3 "$log"
    grep -E 'stat::number_of_executed_units' "$log" || true
  done
done
exit "$failed"
