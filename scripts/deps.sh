#!/usr/bin/env bash
# Installs what a fresh machine lacks, in one place for scripts/run.sh and scripts/test.sh:
#   build  CMake, make and a C++ compiler: enough to build the interpreter;
#   web    that, and what the playground (scripts/web.sh) needs: clang, lld, llvm-ar,
#          wasi-libc and libc++ for wasm32, GoogleTest's sources, Node.js with npm, python3,
#          Chromium with a font, and Debian's nginx for the tested example of a server's
#          configuration, taken from its package into build-web/nginx, not installed;
#   test   all of that, and every tool the test script's passes use.
# Does nothing when all is present. Otherwise it says what it installs and installs it with
# apt-get (through sudo when not root); without apt-get it names what is missing and fails.
#
# Usage: scripts/deps.sh [--dry-run] build|web|test
#   --dry-run  name what would be installed, and install nothing
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  echo "usage: scripts/deps.sh [--dry-run] build|web|test" >&2
  exit 2
}
dry_run=0
if [ "${1:-}" = --dry-run ]; then
  dry_run=1
  shift
fi
[ $# -eq 1 ] || usage
case "$1" in build | web | test) ;; *) usage ;; esac
what=$1

packages=()  # Debian packages to install
missing=()   # what they bring, for the messages
nginx_wanted=0  # 1: nginx's package is to be unpacked into build-web/nginx

# want PACKAGE WHAT: PACKAGE is to be installed, because WHAT is missing. Once each.
want() {
  local p
  for p in "${packages[@]}"; do [ "$p" != "$1" ] || return 0; done
  packages+=("$1")
  missing+=("$2")
}
have() { command -v "$1" >/dev/null 2>&1; }
# Libraries have no command to look for: a Debian package that is installed counts too.
have_package() {
  have dpkg-query && dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q ' installed$'
}

# The interpreter: CMake's default generator needs make.
have cmake || want cmake cmake
have make || want make make
have c++ || have g++ || have clang++ || want g++ "a C++ compiler"

if [ "$what" = web ] || [ "$what" = test ]; then
  # The module: clang for wasm32 with Debian's WASI C library, libc++ headers, the
  # compiler's runtime for wasm32 (in clang's resource folder) and the linker wasm-ld.
  have clang++ || want clang clang
  have wasm-ld || want lld "wasm-ld (lld)"
  # LLVM's archiver and its index: GNU ar cannot index WebAssembly objects.
  { have llvm-ar-14 || have llvm-ar; } && { have llvm-ranlib-14 || have llvm-ranlib; } ||
    want llvm-14 "llvm-ar and llvm-ranlib"
  [ -f /usr/include/wasm32-wasi/stdio.h ] || want wasi-libc "the WASI C library"
  [ -f /usr/include/wasm32-wasi/c++/v1/cstdio ] || want libc++-14-dev-wasm32 "libc++ for wasm32"
  builtins=()
  if have clang; then
    builtins=("$(clang -print-resource-dir)/lib/wasi/libclang_rt.builtins-wasm32.a")
    [ -f "${builtins[0]}" ] || builtins=()
  fi
  [ ${#builtins[@]} -gt 0 ] || want libclang-rt-14-dev-wasm32 "clang's runtime for wasm32"
  # The unit tests built for wasm32 too: GoogleTest from its sources.
  [ -f /usr/src/googletest/CMakeLists.txt ] || want googletest "GoogleTest's sources"
  # The page: esbuild and the test driver come from npm; Chromium runs the browser tests.
  have node || want nodejs node
  have npm || want npm npm
  have python3 || want python3 python3
  have chromium || want chromium chromium
  # Chromium only recommends a font, and a page drawn without one is no page to test.
  [ -f /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf ] || want fonts-dejavu-core "a font for Chromium"
  # The browser tests serve the site with nginx and web/nginx.conf. Installing Debian's
  # package would start a system service, so its files are unpacked into build-web/nginx
  # (fetch_nginx, below); the libraries it needs are installed as usual.
  have_package libssl3 || want libssl3 "OpenSSL's library (for nginx)"
  have_package libpcre2-8-0 || want libpcre2-8-0 "PCRE2's library (for nginx)"
  [ -x "$root/build-web/nginx/usr/sbin/nginx" ] || nginx_wanted=1
fi

if [ "$what" = test ]; then
  [ -f /usr/include/gtest/gtest.h ] || want libgtest-dev GoogleTest
  [ -f /usr/include/gmock/gmock.h ] || want libgmock-dev "GoogleTest's gmock"
  # The replace tests run the interpreter as an ordinary user (setpriv) and onto a file
  # bind-mounted in a private mount namespace (unshare, mount).
  { have setpriv && have unshare; } || want util-linux "setpriv and unshare"
  have mount || want mount mount
  # The fuzz targets: clang with libFuzzer, which lives in clang's resource folder.
  fuzzer=()
  if have clang; then
    shopt -s nullglob
    fuzzer=("$(clang -print-resource-dir)"/lib/linux/libclang_rt.fuzzer-*.a)
    shopt -u nullglob
  fi
  have clang && have clang++ || want clang clang
  [ ${#fuzzer[@]} -gt 0 ] || want libclang-rt-dev libFuzzer
  have valgrind || want valgrind valgrind
  # The static checks.
  have clang-format || want clang-format clang-format
  have clang-tidy || want clang-tidy clang-tidy
  # The manual page check renders the page with groff and man.
  have groff || want groff-base groff
  have man || want man-db man
  # The store's JSON check reads the stores with jq, besides python3 and node.
  have jq || want jq jq
  # The editor support: Vim with syntax highlighting, and npm for the grammar test tool.
  case "$(vim --version 2>/dev/null)" in *+syntax*) ;; *) want vim "vim (with +syntax)" ;; esac
  have node || want nodejs node
  have npm || want npm npm
  # Other processors (scripts/cross.sh): Debian's cross compilers, qemu-user to run what
  # they build, file to tell a static executable, and GoogleTest's sources to cross-build.
  have i686-linux-gnu-g++ || want g++-i686-linux-gnu "the i386 cross compiler"
  have arm-linux-gnueabihf-g++ || want g++-arm-linux-gnueabihf "the armhf cross compiler"
  have aarch64-linux-gnu-g++ || want g++-aarch64-linux-gnu "the arm64 cross compiler"
  have s390x-linux-gnu-g++ || want g++-s390x-linux-gnu "the s390x cross compiler"
  have qemu-s390x-static || want qemu-user-static qemu-user-static
  have file || want file file
  [ -f /usr/src/googletest/CMakeLists.txt ] || want googletest "GoogleTest's sources"
  # The Debian package: lintian checks it; dpkg-shlibdeps names the libraries it needs.
  have lintian || want lintian lintian
  have dpkg-shlibdeps || want dpkg-dev dpkg-shlibdeps
  # The benchmark's smoke run: hyperfine, GNU time, the peers it times pellux against, a C
  # compiler for its floors, and matplotlib for its chart.
  have python3 || want python3 python3
  have hyperfine || want hyperfine hyperfine
  [ -x /usr/bin/time ] || want time "GNU time (/usr/bin/time)"
  have dash || want dash dash
  have lua5.4 || want lua5.4 lua5.4
  have tclsh || want tcl tclsh
  have sqlite3 || want sqlite3 sqlite3
  have cc || want gcc "a C compiler (the benchmark's floors)"
  have_package python3-matplotlib || python3 -c 'import matplotlib' >/dev/null 2>&1 ||
    want python3-matplotlib matplotlib
fi

sudo=()
[ "$(id -u)" = 0 ] || ! have sudo || sudo=(sudo)

# Unpacks Debian's nginx package into build-web/nginx when it is wanted. A failure is said
# and is no failure here: only the browser tests need it, and their nginx check fails
# with its own message.
fetch_nginx() {
  [ "$nginx_wanted" = 1 ] || return 0
  if [ "$dry_run" = 1 ]; then
    echo "deps.sh: would unpack Debian's nginx package into build-web/nginx"
    return 0
  fi
  if ! have apt-get || ! have dpkg-deb; then
    echo "deps.sh: no apt-get or dpkg-deb to fetch nginx's package with: the browser tests' nginx check will fail" >&2
    return 0
  fi
  echo "deps.sh: unpacking Debian's nginx package (apt-get download nginx) into build-web/nginx"
  local dir
  dir=$(mktemp -d)
  # A machine that never ran apt-get update has no list to find the package in.
  if (cd "$dir" && apt-get download nginx) >"$dir/log" 2>&1 ||
    { "${sudo[@]}" apt-get update -qq && (cd "$dir" && apt-get download nginx); } >>"$dir/log" 2>&1; then
    rm -rf "$root/build-web/nginx"
    mkdir -p "$root/build-web/nginx"
    dpkg-deb -x "$dir"/nginx_*.deb "$root/build-web/nginx"
  else
    cat "$dir/log" >&2
    echo "deps.sh: could not fetch nginx's package: the browser tests' nginx check will fail" >&2
  fi
  rm -rf "$dir"
}

if [ ${#packages[@]} -eq 0 ]; then
  fetch_nginx
  exit 0
fi

list=$(printf ', %s' "${missing[@]}")
list=${list#, }
if [ "$dry_run" = 1 ]; then
  echo "deps.sh: missing: $list; would install: ${packages[*]}"
  fetch_nginx
  exit 0
fi
if ! have apt-get; then
  echo "deps.sh: missing: $list. This machine has no apt-get: install them by hand" \
    "(Debian names them ${packages[*]})." >&2
  exit 1
fi
if [ "$(id -u)" != 0 ]; then
  if ! have sudo; then
    echo "deps.sh: missing: $list. Installing ${packages[*]} needs root, and there is no" \
      "sudo: install them as root." >&2
    exit 1
  fi
fi
echo "deps.sh: missing: $list; installing with apt-get: ${packages[*]}"
# apt-get's own account of each package goes to a log, shown only when it fails.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
export DEBIAN_FRONTEND=noninteractive
if ! { "${sudo[@]}" apt-get update -qq &&
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${packages[@]}"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "deps.sh: apt-get failed to install ${packages[*]}" >&2
  exit 1
fi
echo "deps.sh: installed ${packages[*]}"
fetch_nginx
