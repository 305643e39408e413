#!/usr/bin/env bash
# Makes the Debian package in a configured build folder (cpack -G DEB) and checks it:
# lintian finds no error (its whole report is shown), the package holds what it should,
# its copyright file is packaging/copyright and agrees with LICENSE, and, unpacked into a
# scratch folder, its interpreter runs a #! script as the only pellux on PATH (under
# qemu-user when the package is for another processor) and its manual page renders.
#
# Usage: tests/deb_test.sh BUILD_FOLDER [ARCH]
#   ARCH  the Debian architecture the package must name: that of this machine unless
#         given; a cross build folder (cmake/toolchain-ARCH.cmake) gives its own
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: tests/deb_test.sh BUILD_FOLDER [ARCH]}" && pwd)
arch=${2:-$(dpkg --print-architecture)}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "deb check ($arch): $*" >&2
  exit 1
}

# How this machine runs a binary of the package's processor: natively, or under qemu-user.
runner=()
if [ "$arch" != "$(dpkg --print-architecture)" ]; then
  case "$arch" in
    i386) qemu=i386 ;; armhf) qemu=arm ;; arm64) qemu=aarch64 ;; s390x) qemu=s390x ;;
    amd64) qemu=x86_64 ;; *) fail "no qemu known for $arch" ;;
  esac
  runner=("/usr/bin/qemu-$qemu-static" -0 pellux)
fi

# The licence: LICENSE and the machine-readable copyright file name the same holders and
# hold the same text, the copyright file's paragraphs indented with " ." between them.
holders=$(sed -n 's/^Copyright (c) //p' "$root/LICENSE")
grep -qx "Copyright: $holders" "$root/packaging/copyright" ||
  fail "packaging/copyright does not name '$holders' of LICENSE"
grep -qx 'License: Expat' "$root/packaging/copyright" || fail "packaging/copyright is not Expat"
sed -n '/^Permission is hereby granted/,$p' "$root/LICENSE" >"$scratch/licence.txt"
sed -n '/^ Permission is hereby granted/,$p' "$root/packaging/copyright" |
  sed -e 's/^ \.$//' -e 's/^ //' | cmp -s - "$scratch/licence.txt" ||
  fail "the licence text of packaging/copyright differs from LICENSE"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
# What the package takes from the build folder: the interpreter, the checker, and the
# gzipped manual pages and changelog.
cmake --build "$build" --target pellux pellux-check pellux_deb_files >"$scratch/build.log" 2>&1 || {
  cat "$scratch/build.log"
  fail "building the package's files failed"
}
rm -f "$build"/pellux_*.deb
(cd "$build" && cpack -G DEB >"$scratch/cpack.log" 2>&1) || {
  cat "$scratch/cpack.log"
  fail "cpack failed"
}
debs=("$build"/pellux_*.deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || fail "cpack made: ${debs[*]}"
deb=${debs[0]}
deb_version=$(dpkg-deb -f "$deb" Version)
[ "$(basename "$deb")" = "pellux_${deb_version}_${arch}.deb" ] || fail "named $(basename "$deb")"
[[ "$deb_version" = "$version"-* ]] || fail "version $deb_version, project version $version"
echo "$(basename "$deb"): $(stat -c %s "$deb") bytes"

# The whole report is shown, informational tags and overridden ones included; any error
# fails. Overridden tags shown count as errors in lintian's own status, so the status is
# taken from a run that leaves them out.
lintian --display-info --show-overrides "$deb" >"$scratch/lintian.txt" 2>&1 || true
echo "lintian:"
sed 's/^/  /' "$scratch/lintian.txt"
lintian_status=0
lintian "$deb" >"$scratch/lintian-plain.txt" 2>&1 || lintian_status=$?
if [ "$lintian_status" != 0 ] || grep -q '^E:' "$scratch/lintian-plain.txt"; then
  cat "$scratch/lintian-plain.txt"
  fail "lintian reports errors (status $lintian_status)"
fi

# The fields a user sees in apt and dpkg.
for field in Package Architecture Maintainer Section Description; do
  [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "no $field field"
done
[ "$(dpkg-deb -f "$deb" Package)" = pellux ] || fail "package $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "architecture is not $arch"
[ "$(dpkg-deb -f "$deb" Section)" = interpreters ] || fail "section is not interpreters"
[[ "$(dpkg-deb -f "$deb" Maintainer)" = "Pellux developers <"*@*">" ]] ||
  fail "maintainer is '$(dpkg-deb -f "$deb" Maintainer)'"

# Exactly these files, whatever the folders.
x="$scratch/unpacked"
dpkg-deb -x "$deb" "$x"
files=$(cd "$x" && find . -type f | LC_ALL=C sort | tr '\n' ' ')
want="./usr/bin/pellux ./usr/bin/pellux-check ./usr/share/doc/pellux/changelog.Debian.gz \
./usr/share/doc/pellux/copyright ./usr/share/lintian/overrides/pellux \
./usr/share/man/man1/pellux-check.1.gz ./usr/share/man/man1/pellux.1.gz "
[ "$files" = "$want" ] || fail "the package holds: $files"
for p in pellux pellux-check; do
  [ -x "$x/usr/bin/$p" ] || fail "usr/bin/$p is not executable"
  gzip -dc "$x/usr/share/man/man1/$p.1.gz" | cmp - "$root/doc/$p.1" ||
    fail "the packaged manual page is not doc/$p.1"
done
cmp -s "$x/usr/share/doc/pellux/copyright" "$root/packaging/copyright" ||
  fail "the packaged copyright file is not packaging/copyright"
gzip -dc "$x/usr/share/doc/pellux/changelog.Debian.gz" | grep -q "^pellux ($deb_version) " ||
  fail "the changelog does not name version $deb_version"

# A #! script, with the unpacked usr/bin as all of PATH: env can find no other pellux.
# For another processor, PATH holds instead a pellux that starts the unpacked one under
# qemu, since this machine's kernel cannot start it itself.
bin="$x/usr/bin"
if [ ${#runner[@]} -gt 0 ]; then
  bin="$scratch/launch"
  mkdir "$bin"
  printf '#!/bin/sh\nexec %s %s "$@"\n' "${runner[*]}" "$x/usr/bin/pellux" >"$bin/pellux"
  chmod +x "$bin/pellux"
  file -b "$x/usr/bin/pellux" | grep -q 'statically linked' || fail "not linked statically"
fi
work="$scratch/work"
mkdir "$work"
printf '#!/usr/bin/env pellux\nstore(greeting, "packaged")\nget(greeting)\n' >"$work/hello"
chmod +x "$work/hello"
said=$(cd "$work" && PATH="$bin" ./hello) || fail "the script failed: '$said'"
[ "$said" = packaged ] || fail "the packaged pellux printed '$said'"
[ -f "$work/.pellux_store.json" ] || fail "no store file beside the script"
# The checker finds the line the run would stop on.
check=("$x/usr/bin/pellux-check")
[ ${#runner[@]} -gt 0 ] && check=("${runner[0]}" -0 pellux-check "${check[0]}")
printf 'say(1)\nsay(oops)\n' >"$work/bad.pellux"
found=$(cd "$work" && "${check[@]}" bad.pellux) && fail "the packaged pellux-check found no error"
[ "$found" = "bad.pellux:2:5: error: unknown or unsupported value: oops" ] ||
  fail "the packaged pellux-check said '$found'"

# The packaged manual pages render, with every groff warning on and none given.
for p in pellux pellux-check; do
  man_warnings=$(MANWIDTH=80 man --warnings -l "$x/usr/share/man/man1/$p.1.gz" 2>&1 >/dev/null)
  [ -z "$man_warnings" ] || fail "man warns on $p.1: $man_warnings"
done
MANWIDTH=80 man -l "$x/usr/share/man/man1/pellux.1.gz" 2>/dev/null | grep -q 'run a Pellux program' ||
  fail "the packaged manual page does not render its NAME line"
echo "deb check ($arch): lintian without errors; the unpacked pellux ran a script and" \
  "pellux-check found its error; the manual pages render"
