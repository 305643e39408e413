#!/usr/bin/env bash
# Checks scripts/deps.sh as a machine that lacks a tool meets it, without uninstalling
# anything: PATH becomes one folder of links to every command on today's PATH, from which
# the case's commands are taken away. scripts/test.sh runs this after deps.sh has installed
# everything, so with nothing hidden there is nothing to do.
#
# Usage: tests/deps_test.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
deps="$root/scripts/deps.sh"
bash=$(command -v bash)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The folder of links. Where two folders of PATH hold a name, the first one's wins, as it
# would on PATH itself: so link the folders from the last to the first.
farm="$scratch/bin"
stash="$scratch/hidden"
mkdir -p "$farm" "$stash"
IFS=: read -ra path_dirs <<<"$PATH"
for ((i = ${#path_dirs[@]} - 1; i >= 0; i--)); do
  d=${path_dirs[i]}
  [ -d "$d" ] || continue
  shopt -s nullglob
  entries=("$d"/*)
  shopt -u nullglob
  [ ${#entries[@]} -eq 0 ] || ln -sf "${entries[@]}" "$farm/"
done

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# run_hidden "NAMES" ARGS...: runs deps.sh ARGS with PATH=farm less NAMES; sets out, status.
run_hidden() {
  local names=$1 n
  shift
  for n in $names; do
    [ -e "$farm/$n" ] || [ -L "$farm/$n" ] && mv "$farm/$n" "$stash/"
  done
  status=0
  out=$(PATH="$farm" "$bash" "$deps" "$@" 2>&1) || status=$?
  for n in $names; do
    [ -e "$stash/$n" ] || [ -L "$stash/$n" ] && mv "$stash/$n" "$farm/"
  done
  return 0
}

# Nothing hidden: nothing to do and nothing said, for real and not only in a dry run.
run_hidden "" test
[ "$status" = 0 ] && [ -z "$out" ] || fail "all present: status $status, said '$out'"

# What deps.sh must name for each tool taken away: exactly these packages, in this order.
# clang hidden also hides libFuzzer, which is found through clang.
cases=(
  "build|cmake|cmake"
  "build|make|make"
  "build|c++ g++ clang++|g++"
  "test|clang clang++|clang libclang-rt-dev"
  "test|valgrind|valgrind"
  "test|clang-tidy|clang-tidy"
  "test|man|man-db"
  "test|groff|groff-base"
  "test|npm|npm"
  "test|lintian|lintian"
  "test|hyperfine|hyperfine"
  "test|tclsh|tcl"
  "test|cmake hyperfine|cmake hyperfine"
)
for c in "${cases[@]}"; do
  IFS='|' read -r what names want <<<"$c"
  run_hidden "$names" --dry-run "$what"
  if [ "$status" != 0 ] || [[ "$out" != *"would install: $want" ]]; then
    fail "$what without $names: status $status, said '$out'; wanted 'would install: $want'"
  fi
done
# A test tool is no concern of the build.
run_hidden "valgrind lintian" --dry-run build
[ "$status" = 0 ] && [ -z "$out" ] || fail "build without valgrind: said '$out'"

# No apt-get: deps.sh names what is missing and fails, installing nothing.
run_hidden "apt-get cmake" build
if [ "$status" != 1 ] || [[ "$out" != *"missing: cmake"* ]] || [[ "$out" != *"no apt-get"* ]]; then
  fail "no apt-get: status $status, said '$out'"
fi

# Not root and no sudo: the same, with the reason. A stand-in id says the user is not root.
printf '#!/bin/sh\necho 1000\n' >"$scratch/id"
chmod +x "$scratch/id"
mv "$farm/id" "$stash/id.real"
ln -s "$scratch/id" "$farm/id"
run_hidden "sudo cmake" build
rm "$farm/id"
mv "$stash/id.real" "$farm/id"
if [ "$status" != 1 ] || [[ "$out" != *"missing: cmake"* ]] || [[ "$out" != *"no sudo"* ]]; then
  fail "not root, no sudo: status $status, said '$out'"
fi

checks=$((${#cases[@]} + 4))
if [ "$failures" -gt 0 ]; then
  echo "deps check: $failures of $checks failed" >&2
  exit 1
fi
echo "deps check: $checks passed"
