#!/usr/bin/env bash
# Installs what the passes need (scripts/deps.sh), builds the interpreter and every test, then
# runs them all; warnings are errors here. Then the same tests against the portable paths,
# the static checks, the manual page, the install, the tests on other processors under
# qemu, the Debian packages, the benchmark's smoke run, the editor support and the web
# playground. Last come the slow passes: the tests under the sanitizers, the fuzz targets
# and valgrind. At its end it prints how long each pass took.
#
# Usage: scripts/test.sh [--quick]
#   --quick  the functional tests alone, for day-to-day work: the build, the unit,
#            end-to-end, example and fuzz-replay tests, the static checks, the manual
#            page, the install and the editor support. It leaves out the heavy tests
#            (stress, peak memory, files past 4 GiB, every power-cut state), the portable
#            build, the tests on other processors, the packages, the benchmark, the
#            browser, the sanitizers, the fuzzers and valgrind, and says so at its end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

quick=0
case "${1:-}" in
  "") ;;
  --quick) quick=1 ;;
  *)
    echo "usage: scripts/test.sh [--quick]" >&2
    exit 2
    ;;
esac

# The heavy tests (stress, peak memory, files past 4 GiB, every power-cut state) take
# half of the build pass's time; --quick leaves them to the whole run.
quick_ctest=()
[ "$quick" = 0 ] || quick_ctest=(-LE heavy)

# ---- the passes, one function each; PASSES below runs them in order

setup_check() {
  "$root/tests/deps_test.sh"
}

build_and_test() {
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DPELLUX_TESTS=ON \
    -DPELLUX_WERROR=ON >/dev/null
  cmake --build "$root/build" -j "$jobs"
  ctest --test-dir "$root/build" --output-on-failure -j "$jobs" "${quick_ctest[@]}"
}

# The interpreter with every call that not all C libraries have left out, run through the
# end-to-end tests, the examples and the hostile inputs of the build above.
portable_paths() {
  local portable="$root/build-portable" call t
  cmake -S "$root" -B "$portable" -DCMAKE_BUILD_TYPE=Release -DPELLUX_TESTS=OFF \
    -DPELLUX_PORTABLE=ON -DPELLUX_WERROR=ON >/dev/null
  cmake --build "$portable" -j "$jobs" --target pellux
  for call in copy_file_range; do
    if nm -D "$portable/pellux" | grep -qw "$call"; then
      echo "the portable build still calls $call" >&2
      return 1
    fi
  done
  for t in pellux_e2e_tests pellux_example_tests "pellux_garbage_tests --gtest_filter=Garbage.*"; do
    # shellcheck disable=SC2086  # the test binary and its filter are two words
    PELLUX_TEST_BIN="$portable/pellux" "$root"/build/tests/$t --gtest_brief=1
  done
}

static_checks() {
  "$root/scripts/lint.sh"
}

# Every groff warning is on (-ww), also when man renders the page: there must be none.
manual_page() {
  local warnings
  warnings=$(
    for page in "$root"/doc/pellux.1 "$root"/doc/pellux-check.1; do
      groff -man -Tutf8 -ww "$page" 2>&1 >/dev/null
      MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null
    done
  )
  if [ -n "$warnings" ]; then
    echo "$warnings" >&2
    return 1
  fi
}

# Installs under a scratch prefix, then runs a #! script with that prefix's bin as the only
# place on PATH that holds a pellux.
install_check() {
  local prefix installed said
  prefix=$(mktemp -d)
  cmake --install "$root/build" --prefix "$prefix" >/dev/null
  # The interpreter, the checker and their manual pages, and nothing else: the package's
  # own files stay out.
  installed=$(cd "$prefix" && find . -type f | LC_ALL=C sort | tr '\n' ' ')
  if [ "$installed" != "./bin/pellux ./bin/pellux-check ./share/man/man1/pellux-check.1 \
./share/man/man1/pellux.1 " ]; then
    echo "cmake --install installed: $installed" >&2
    return 1
  fi
  for p in pellux pellux-check; do
    test -x "$prefix/bin/$p"
    cmp "$root/doc/$p.1" "$prefix/share/man/man1/$p.1"
    [ "$(MANPATH="$prefix/share/man" man -w $p)" = "$prefix/share/man/man1/$p.1" ]
  done
  printf '#!/usr/bin/env pellux\nstore(greeting, "installed")\nget(greeting)\n' >"$prefix/hello"
  chmod +x "$prefix/hello"
  said=$(cd "$prefix" && PATH="$prefix/bin:/usr/bin:/bin" ./hello)
  rm -rf "$prefix"
  if [ "$said" != installed ]; then
    echo "the installed pellux printed '$said'" >&2
    return 1
  fi
}

other_processors() {
  "$root/scripts/cross.sh" "$root/build"
}

debian_packages() {
  local arch
  "$root/tests/deb_test.sh" "$root/build"
  for arch in i386 armhf arm64; do
    "$root/tests/deb_test.sh" "$root/build-cross/$arch/pellux" "$arch"
  done
}

benchmark_smoke() {
  python3 "$root/bench/run.py" --smoke --pellux "$root/build/pellux" --chart "$root/build/smoke.svg"
}

# The grammar test tool comes from the npm registry, pinned by package-lock.json.
editor_support() {
  local vscode="$root/editors/vscode"
  [ -d "$vscode/node_modules" ] || (cd "$vscode" && npm ci --no-audit --no-fund)
  (cd "$vscode" && PELLUX_CHECK="$root/build/pellux-check" timeout 300 npm test)
  (cd "$root" && timeout 120 vim -N -u NONE -i NONE -n -es -S editors/vim/test/check_syntax.vim)
  (cd "$root" && PELLUX_CHECK="$root/build/pellux-check" timeout 120 \
    vim -N -u NONE -i NONE -n -es -S editors/vim/test/check_compiler.vim)
}

# The page is compared with the interpreter of the build above.
web_playground() {
  "$root/scripts/web.sh" test "$root/build"
}

sanitizers() {
  cmake -S "$root" -B "$root/build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLUX_SANITIZE=ON \
    -DPELLUX_WERROR=ON >/dev/null
  cmake --build "$root/build-asan" -j "$jobs"
  # No leak check: the interpreter allocates nothing of its own, and LeakSanitizer's pass at
  # every exit makes each run of it some 150 ms slower. A finding aborts the process, so no
  # test can take it for an ordinary exit status.
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:abort_on_error=1 \
    ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs" -LE heavy
}

fuzz() {
  "$root/scripts/fuzz.sh"
}

# The tests of the build above, each start of the interpreter under memcheck.
valgrind_memcheck() {
  "$root/scripts/valgrind.sh" "$root/build"
}

# One line a pass, in the order they run: "NAME|FUNCTION|WHEN|WHAT". WHEN is "quick" for a
# pass that --quick runs too, "full" for one that only the whole run has; WHAT is said when
# the pass starts. A new pass is a function above and a line here; the loop below times it.
PASSES=(
  "setup check|setup_check|quick|scripts/deps.sh with tools hidden from PATH"
  "build and test|build_and_test|quick|Release, warnings as errors"
  "portable paths|portable_paths|full|PELLUX_PORTABLE: no copy_file_range or static link"
  "static checks|static_checks|quick|scripts/lint.sh"
  "manual pages|manual_page|quick|groff and man, every warning on"
  "install|install_check|quick|under a scratch prefix"
  "other processors|other_processors|full|scripts/cross.sh: i386, armhf, arm64, s390x under qemu-user"
  "Debian packages|debian_packages|full|amd64, and i386, armhf and arm64 from the cross builds"
  "benchmark smoke run|benchmark_smoke|full|every tool's output checked, the chart drawn; no timing is asserted"
  "editor support|editor_support|quick|the VS Code grammar's and extension's tests, Vim's syntax and :make"
  "web playground|web_playground|full|the module, the page's modules, the page in headless Chromium"
  "sanitizers|sanitizers|full|the tests built with AddressSanitizer and UBSan"
  "fuzz|fuzz|full|libFuzzer, $([ "${CI:-}" = true ] && echo 60 || echo 10) s per target"
  "valgrind|valgrind_memcheck|full|the tests with each start of the interpreter under memcheck"
)

times=()    # "SECONDS|CPU|NAME" of each pass run so far
skipped=()  # the names of the passes --quick left out
current=""  # the pass that is running
started=$SECONDS
cpu_file=$(mktemp)

# Sets `cpu` to the processor seconds, user and system, of every process this script has
# waited for so far. A machine shared with other work stretches a pass's wall time, not
# this. `times` runs here, in this shell: in a subshell it would count that one alone.
cpu_now() {
  times >"$cpu_file"
  cpu=$(awk 'NR == 2 { split($1, u, /[ms]/); split($2, s, /[ms]/);
    printf "%d", u[1] * 60 + u[2] + s[1] * 60 + s[2] + 0.5 }' "$cpu_file")
}

# The time of every pass run, and of the whole; said also when a pass failed.
report() {
  local status=$? entry
  [ ${#times[@]} -gt 0 ] || [ -n "$current" ] || exit "$status"
  local wall used name total=$((SECONDS - started))
  cpu_now
  rm -f "$cpu_file"
  echo "== time of each pass: wall clock, and processor time (user and system, all cores)"
  for entry in "${times[@]}"; do
    IFS='|' read -r wall used name <<<"$entry"
    printf '%6d s %6d s  %s\n' "$wall" "$used" "$name"
  done
  [ -z "$current" ] || printf '%17s  %s (failed)\n' "" "$current"
  printf '%6d s %6d s  in all (%d min %d s)\n' "$total" "$cpu" $((total / 60)) $((total % 60))
  if [ "$quick" = 1 ]; then
    local left
    left=$(printf ', %s' "${skipped[@]}")
    echo "--quick left out the heavy tests (ctest label heavy) and these passes: ${left#, }."
    echo "Run everything, as CI does, with scripts/test.sh (no option)."
  fi
  exit "$status"
}
trap report EXIT

"$root/scripts/deps.sh" test

for entry in "${PASSES[@]}"; do
  IFS='|' read -r name fn when what <<<"$entry"
  [ "$quick" = 0 ] || [ "$when" = quick ] || skipped+=("$name")
done

for entry in "${PASSES[@]}"; do
  IFS='|' read -r name fn when what <<<"$entry"
  [ "$quick" = 0 ] || [ "$when" = quick ] || continue
  echo "== $name ($what)"
  current=$name
  t0=$SECONDS
  cpu_now
  cpu0=$cpu
  "$fn"
  cpu_now
  times+=("$((SECONDS - t0))|$((cpu - cpu0))|$name")
  current=""
done
