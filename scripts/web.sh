#!/usr/bin/env bash
# The playground: the interpreter compiled to WebAssembly, in a page (web/).
#   build         the module build-web/pellux.wasm (the interpreter, and the checker when
#                 started as pellux-check) and the site build-web/site/
#   serve [PORT]  builds, then serves the site on localhost (default port 8000)
#   test [BUILD]  builds, then runs the page's tests: the unit tests built for WebAssembly
#                 under Node's WASI, the page's own modules in Node, generated programs
#                 under its WASI layer, then the page in headless Chromium, each compared
#                 with the native interpreter: that of the build folder BUILD when given
#                 (scripts/test.sh gives its own), else one built here alone
#   bench         builds, then measures the page's figures against the native interpreter
# What it needs (clang, lld, llvm-ar, wasi-libc and libc++ for wasm32, Node.js with npm,
# Chromium) is installed first by scripts/deps.sh web, when the machine lacks it; the npm
# packages come pinned from web/package-lock.json.
#
# Usage: scripts/web.sh build | serve [PORT] | test [BUILD] | bench
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build-web"

usage() {
  echo "usage: scripts/web.sh build | serve [PORT] | test [BUILD] | bench" >&2
  exit 2
}
[ $# -ge 1 ] || usage

# Installs what the machine lacks (deps.sh says what, and installs nothing when all is there).
check_tools() {
  "$root/scripts/deps.sh" web
}

# npm ci when web/node_modules is missing or older than the lockfile.
npm_packages() {
  local stamp="$root/web/node_modules/.package-lock.json"
  if [ ! -f "$stamp" ] || [ "$root/web/package-lock.json" -nt "$stamp" ]; then
    (cd "$root/web" && npm ci --no-audit --no-fund --loglevel=error)
  fi
}

# CMake takes a toolchain's first flags (-msimd128) into a folder's cache once, when the
# folder is first configured: a folder configured before cmake/wasi.cmake last changed is
# configured anew, or it would go on building without them.
fresh_toolchain() {
  if [ -f "$1/CMakeCache.txt" ] && [ "$root/cmake/wasi.cmake" -nt "$1/CMakeCache.txt" ]; then
    echo "web.sh: cmake/wasi.cmake changed since $1 was configured: configuring it anew"
    rm -rf "$1/CMakeCache.txt" "$1/CMakeFiles"
  fi
}

build() {
  check_tools
  fresh_toolchain "$out/cmake"
  cmake -S "$root" -B "$out/cmake" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/wasi.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DPELLUX_TESTS=OFF -DPELLUX_WERROR=ON >/dev/null
  cmake --build "$out/cmake" -j "$(nproc)" --target pellux-web >/dev/null
  cp "$out/cmake/pellux-web" "$out/pellux.wasm"
  npm_packages
  rm -rf "$out/site" "$out/site-test"
  node "$root/web/build.mjs" "$out/site" "$out/pellux.wasm"
  node "$root/web/build.mjs" --test "$out/site-test" "$out/pellux.wasm"
  echo "web.sh: built $out/pellux.wasm ($(wc -c <"$out/pellux.wasm") bytes) and $out/site/"
}

# The native interpreter that the page is compared with, in build folder $1 (configured
# here when it is not yet).
build_native() {
  if [ ! -f "$1/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$1" -DCMAKE_BUILD_TYPE=Release -DPELLUX_TESTS=OFF >/dev/null
  fi
  cmake --build "$1" -j "$(nproc)" --target pellux >/dev/null
}

# The unit tests built for WebAssembly, run under Node's WASI: there the store's quote
# search takes WebAssembly's vector path, which they hold to the plain rules. GoogleTest is
# built for wasm32 from Debian's sources once, and kept.
unit_tests_wasm() {
  local b="$out/unit" wasi="$root/cmake/wasi.cmake" node
  node=$(command -v node)
  fresh_toolchain "$b/gtest"
  fresh_toolchain "$b/pellux"
  if [ ! -f "$b/gtest-root/lib/cmake/GTest/GTestConfig.cmake" ] || [ ! -f "$b/gtest/CMakeCache.txt" ]; then
    # No stream capture: WASI has no dup.
    cmake -S /usr/src/googletest -B "$b/gtest" -DCMAKE_TOOLCHAIN_FILE="$wasi" \
      -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -Dgtest_disable_pthreads=ON \
      -DCMAKE_CXX_FLAGS=-DGTEST_HAS_STREAM_REDIRECTION=0 \
      -DCMAKE_INSTALL_PREFIX="$b/gtest-root" >/dev/null
    cmake --build "$b/gtest" -j "$(nproc)" >/dev/null
    cmake --install "$b/gtest" >/dev/null
  fi
  # CMake lists the tests by running them, through Node as well.
  cmake -Wno-dev -S "$root" -B "$b/pellux" -DCMAKE_TOOLCHAIN_FILE="$wasi" -DCMAKE_BUILD_TYPE=Release \
    -DPELLUX_WERROR=ON -DGTest_DIR="$b/gtest-root/lib/cmake/GTest" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$node;--no-warnings;$root/web/test/wasi_command.mjs" >/dev/null
  cmake --build "$b/pellux" -j "$(nproc)" --target pellux_unit_tests >/dev/null
  # Under WASI the interpreter takes every path relative to its folder: the tests make
  # their folders in a scratch folder given as the current one (TMPDIR=.), and read the
  # number texts under their own name.
  local scratch status=0
  scratch=$(mktemp -d)
  (cd "$scratch" && TMPDIR=. node --no-warnings "$root/web/test/wasi_command.mjs" \
    --dir "$root/tests/data" "$b/pellux/tests/pellux_unit_tests" --gtest_brief=1) || status=$?
  rm -rf "$scratch"
  return "$status"
}

case "$1" in
  build)
    [ $# -eq 1 ] || usage
    build
    ;;
  serve)
    [ $# -le 2 ] || usage
    port=${2:-8000}
    build
    exec python3 "$root/web/serve.py" "$port" "$out/site"
    ;;
  test)
    [ $# -le 2 ] || usage
    mkdir -p "${2:-$out/native}"
    native=$(cd "${2:-$out/native}" && pwd)  # the tests run in web/
    build
    build_native "$native"
    export PELLUX_WASM="$out/pellux.wasm" PELLUX_NATIVE="$native/pellux"
    echo "== the unit tests, built for WebAssembly, under Node's WASI"
    unit_tests_wasm
    echo "== the page's modules (Node)"
    # The files named, not their folder: Node.js 21 and later no longer search a folder given
    # to --test.
    (cd "$root/web" && node --test --test-reporter=tap test/unit/*_test.mjs)
    echo "== generated programs with files and the store, native and under the page's WASI layer"
    node "$root/web/test/differential.mjs" 3000
    echo "== the page in headless Chromium"
    timeout 900 node "$root/web/test/browser_test.mjs" "$out/site-test" "$out"
    ;;
  bench)
    [ $# -eq 1 ] || usage
    build
    build_native "$out/native"
    PELLUX_NATIVE="$out/native/pellux" timeout 1800 node "$root/web/test/bench.mjs" "$out/site"
    ;;
  *) usage ;;
esac
