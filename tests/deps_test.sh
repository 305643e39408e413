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
# clang hidden also hides libFuzzer and clang's runtime for wasm32, found through clang.
cases=(
  "build|cmake|cmake"
  "build|make|make"
  "build|c++ g++ clang++|g++"
  "test|clang clang++|clang libclang-rt-14-dev-wasm32 libclang-rt-dev"
  "web|clang clang++|clang libclang-rt-14-dev-wasm32"
  "web|wasm-ld|lld"
  "test|llvm-ranlib llvm-ranlib-14|llvm-14"
  "web|chromium|chromium"
  "test|chromium node|nodejs chromium"
  "test|valgrind|valgrind"
  "test|setpriv|util-linux"
  "test|mount|mount"
  "test|clang-tidy|clang-tidy"
  "test|man|man-db"
  "test|groff|groff-base"
  "test|jq|jq"
  "test|npm|npm"
  "test|lintian|lintian"
  "test|hyperfine|hyperfine"
  "test|tclsh|tcl"
  "test|cc|gcc"
  "test|i686-linux-gnu-g++|g++-i686-linux-gnu"
  "test|arm-linux-gnueabihf-g++ s390x-linux-gnu-g++|g++-arm-linux-gnueabihf g++-s390x-linux-gnu"
  "test|aarch64-linux-gnu-g++|g++-aarch64-linux-gnu"
  "test|qemu-s390x-static|qemu-user-static"
  "test|cmake hyperfine|cmake hyperfine"
)
for c in "${cases[@]}"; do
  IFS='|' read -r what names want <<<"$c"
  run_hidden "$names" --dry-run "$what"
  if [ "$status" != 0 ] || [[ "$out" != *"would install: $want" ]]; then
    fail "$what without $names: status $status, said '$out'; wanted 'would install: $want'"
  fi
done
# LLVM's archiver hidden: the web build's one need that comes in no package of the
# compiler's, so it is named in the message too.
run_hidden "llvm-ar llvm-ar-14" --dry-run web
want_out="deps.sh: missing: llvm-ar and llvm-ranlib; would install: llvm-14"
[ "$status" = 0 ] && [ "$out" = "$want_out" ] || fail "web without llvm-ar: said '$out'"
# A test tool is no concern of the build, nor of the web build.
run_hidden "valgrind lintian chromium" --dry-run build
[ "$status" = 0 ] && [ -z "$out" ] || fail "build without valgrind: said '$out'"
run_hidden "valgrind lintian" --dry-run web
[ "$status" = 0 ] && [ -z "$out" ] || fail "web without valgrind: said '$out'"

# No apt-get: deps.sh names what is missing and fails, installing nothing.
run_hidden "apt-get cmake" build
if [ "$status" != 1 ] || [[ "$out" != *"missing: cmake"* ]] || [[ "$out" != *"no apt-get"* ]]; then
  fail "no apt-get: status $status, said '$out'"
fi

# stand_in NAME SCRIPT: NAME on the narrowed PATH is a shell script instead; restore NAME
# puts the real one back.
stand_in() {
  if [ -e "$farm/$1" ] || [ -L "$farm/$1" ]; then mv "$farm/$1" "$stash/$1.real"; fi
  printf '#!/bin/sh\n%s\n' "$2" >"$scratch/$1"
  chmod +x "$scratch/$1"
  ln -s "$scratch/$1" "$farm/$1"
}
restore() {
  rm "$farm/$1"
  if [ -e "$stash/$1.real" ] || [ -L "$stash/$1.real" ]; then mv "$stash/$1.real" "$farm/$1"; fi
}

# Not root and no sudo: the same, with the reason.
stand_in id 'echo 1000'
run_hidden "sudo cmake" build
restore id
if [ "$status" != 1 ] || [[ "$out" != *"missing: cmake"* ]] || [[ "$out" != *"no sudo"* ]]; then
  fail "not root, no sudo: status $status, said '$out'"
fi

# The install itself, with a stand-in apt-get that notes its arguments (and a stand-in id
# that says root, so that no real sudo is ever asked to run it).
stand_in id 'echo 0'
stand_in apt-get "echo \"\$*\" >>'$scratch/apt-calls'"
run_hidden "make hyperfine" test
calls=$(cat "$scratch/apt-calls" 2>/dev/null || true)
want_calls=$'update -qq\ninstall -y -qq --no-install-recommends make hyperfine'
if [ "$status" != 0 ] || [ "$calls" != "$want_calls" ] || [[ "$out" != *"installed make hyperfine" ]]; then
  fail "install: status $status, said '$out', apt-get called with '$calls'"
fi
# A failing apt-get: its own output is shown, and deps.sh fails.
restore apt-get
stand_in apt-get 'echo "E: Unable to locate package $5"; exit 100'
run_hidden "make" build
restore apt-get
restore id
if [ "$status" != 1 ] || [[ "$out" != *"E: Unable to locate package"* ]] ||
  [[ "$out" != *"apt-get failed to install make"* ]]; then
  fail "failing apt-get: status $status, said '$out'"
fi

checks=$((${#cases[@]} + 8))
if [ "$failures" -gt 0 ]; then
  echo "deps check: $failures of $checks failed" >&2
  exit 1
fi
echo "deps check: $checks passed"
