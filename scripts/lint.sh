#!/usr/bin/env bash
# The static checks: every C++ file of src/ and tests/ formatted as .clang-format says
# (clang-format, no diff); clang-tidy with the checks of .clang-tidy on src/, where any
# finding is an error; and ARCHITECTURE.md true to the tree. Configures build-lint (the
# interpreter alone, with clang's compile commands) for clang-tidy to read.
# Usage: scripts/lint.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-lint"
cd "$root"

echo "== formatting (clang-format)"
mapfile -t files < <(find src tests -name '*.cpp' -o -name '*.h' | sort)
if ! clang-format --dry-run --Werror "${files[@]}"; then
  echo "lint: the files above differ from .clang-format (fix: clang-format -i FILE)" >&2
  exit 1
fi
echo "${#files[@]} files formatted"

echo "== clang-tidy (src/)"
compiler=()
command -v clang++ >/dev/null && compiler=(-DCMAKE_CXX_COMPILER=clang++)
cmake -S "$root" -B "$build" -DPELLUX_TESTS=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  "${compiler[@]}" >/dev/null
# One clang-tidy process a file: in a run over several files the analyzer of clang-tidy 14
# reports a va_list as uninitialized in a file that starts it correctly (a known bug of
# the tool); alone, each file gets the same checks without it.
mapfile -t units < <(find src -name '*.cpp' | sort)
# Each process also says how many warnings it generated and ignored: not worth showing.
if ! printf '%s\n' "${units[@]}" | xargs -P 2 -n 1 clang-tidy -p "$build" --quiet 2>&1 |
  { grep -v -E '^[0-9]+ warnings? generated\.$' || true; }; then
  echo "lint: clang-tidy findings above (checks and their reasons: .clang-tidy)" >&2
  exit 1
fi
echo "${#units[@]} units without findings"

echo "== ARCHITECTURE.md against the tree"
# Every source file of src/ is named, and every path the guide names in backquotes exists.
guide=ARCHITECTURE.md
stale=()
for f in src/*.cpp src/*.h; do
  grep -q "\`$f\`" "$guide" || stale+=("$f is not named")
done
while read -r p; do
  [ -e "$p" ] || stale+=("$p does not exist")
done < <(grep -o '`[^`]*`' "$guide" | tr -d '`' | sort -u |
  grep -E '^[A-Za-z0-9_.-]*(/[A-Za-z0-9_.-]*)+$|^[A-Za-z0-9_-]*\.[a-z]+$|^\.clang-[a-z]+$' |
  grep -v -E '^\.?[0-9]' || true)
if [ ${#stale[@]} -gt 0 ]; then
  printf "$guide: %s\n" "${stale[@]}" >&2
  exit 1
fi
echo "$guide names every unit of src/, and every path it names exists"
