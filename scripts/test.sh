#!/usr/bin/env bash
# Installs what the passes need (scripts/deps.sh), builds the interpreter and every test, then
# runs them all; warnings are errors here. Then the same tests against the portable paths,
# the static checks, the manual page, the install, the tests on other processors under
# qemu, the Debian packages, the benchmark's smoke run, the editor support and the web
# playground. Last come the slow passes: the tests under the sanitizers, the fuzz targets
# and valgrind.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

"$root/scripts/deps.sh" test

echo "== setup check (scripts/deps.sh with tools hidden from PATH)"
"$root/tests/deps_test.sh"

echo "== build and test (Release)"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DPELLUX_TESTS=ON \
  -DPELLUX_WERROR=ON >/dev/null
cmake --build "$root/build" -j "$jobs"
ctest --test-dir "$root/build" --output-on-failure -j "$jobs"

echo "== portable paths (PELLUX_PORTABLE: no copy_file_range, fwrite_unlocked or static link)"
# The interpreter with every call that not all C libraries have left out, run through the
# end-to-end tests, the examples and the hostile inputs of the build above.
portable="$root/build-portable"
cmake -S "$root" -B "$portable" -DCMAKE_BUILD_TYPE=Release -DPELLUX_TESTS=OFF \
  -DPELLUX_PORTABLE=ON -DPELLUX_WERROR=ON >/dev/null
cmake --build "$portable" -j "$jobs" --target pellux
for call in copy_file_range fwrite_unlocked; do
  if nm -D "$portable/pellux" | grep -qw "$call"; then
    echo "the portable build still calls $call" >&2
    exit 1
  fi
done
for t in pellux_e2e_tests pellux_example_tests "pellux_garbage_tests --gtest_filter=Garbage.*"; do
  # shellcheck disable=SC2086  # the test binary and its filter are two words
  PELLUX_TEST_BIN="$portable/pellux" "$root"/build/tests/$t --gtest_brief=1
done

echo "== static checks"
"$root/scripts/lint.sh"

echo "== manual page"
# Every groff warning is on (-ww), also when man renders the page: there must be none.
man_warnings=$(
  groff -man -Tutf8 -ww "$root/doc/pellux.1" 2>&1 >/dev/null
  MANWIDTH=80 man --warnings -l "$root/doc/pellux.1" 2>&1 >/dev/null
)
if [ -n "$man_warnings" ]; then
  echo "$man_warnings" >&2
  exit 1
fi

echo "== install"
# Installs under a scratch prefix, then runs a #! script with that prefix's bin as the only
# place on PATH that holds a pellux.
prefix=$(mktemp -d)
cmake --install "$root/build" --prefix "$prefix" >/dev/null
# The interpreter and its manual page, and nothing else: the package's own files stay out.
installed=$(cd "$prefix" && find . -type f | sort | tr '\n' ' ')
if [ "$installed" != "./bin/pellux ./share/man/man1/pellux.1 " ]; then
  echo "cmake --install installed: $installed" >&2
  exit 1
fi
test -x "$prefix/bin/pellux"
cmp "$root/doc/pellux.1" "$prefix/share/man/man1/pellux.1"
[ "$(MANPATH="$prefix/share/man" man -w pellux)" = "$prefix/share/man/man1/pellux.1" ]
printf '#!/usr/bin/env pellux\nstore(greeting, "installed")\nget(greeting)\n' >"$prefix/hello"
chmod +x "$prefix/hello"
said=$(cd "$prefix" && PATH="$prefix/bin:/usr/bin:/bin" ./hello)
if [ "$said" != installed ]; then
  echo "the installed pellux printed '$said'" >&2
  exit 1
fi
rm -rf "$prefix"

echo "== other processors (scripts/cross.sh: i386, armhf, arm64, s390x under qemu-user)"
"$root/scripts/cross.sh" "$root/build"

echo "== Debian packages (amd64, and i386, armhf and arm64 from the cross builds)"
"$root/tests/deb_test.sh" "$root/build"
for arch in i386 armhf arm64; do
  "$root/tests/deb_test.sh" "$root/build-cross/$arch/pellux" "$arch"
done

echo "== benchmark smoke run (every tool's output checked, the chart drawn; no timing is asserted)"
python3 "$root/bench/run.py" --smoke --pellux "$root/build/pellux" --chart "$root/build/smoke.svg"

echo "== editor support"
# The grammar test tool comes from the npm registry, pinned by package-lock.json.
vscode="$root/editors/vscode"
[ -d "$vscode/node_modules" ] || (cd "$vscode" && npm ci --no-audit --no-fund)
(cd "$vscode" && timeout 300 npm test)
(cd "$root" && timeout 120 vim -N -u NONE -i NONE -n -es -S editors/vim/test/check_syntax.vim)

echo "== web playground (the module, the page's modules, the page in headless Chromium)"
"$root/scripts/web.sh" test

echo "== build and test (AddressSanitizer + UBSan)"
cmake -S "$root" -B "$root/build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLUX_SANITIZE=ON \
  -DPELLUX_WERROR=ON >/dev/null
cmake --build "$root/build-asan" -j "$jobs"
# No leak check: the interpreter allocates nothing of its own, and LeakSanitizer's pass at
# every exit makes each run of it some 150 ms slower. A finding aborts the process, so no
# test can take it for an ordinary exit status.
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:abort_on_error=1 \
  ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs" -LE heavy

echo "== fuzz (libFuzzer, $([ "${CI:-}" = true ] && echo 60 || echo 10) s per target)"
"$root/scripts/fuzz.sh"

echo "== valgrind (memcheck)"
"$root/scripts/valgrind.sh"
