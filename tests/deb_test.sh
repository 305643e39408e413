#!/usr/bin/env bash
# Makes the Debian package in a configured build folder (cpack -G DEB) and checks it:
# lintian finds no error (its whole report is shown), the package holds what it should,
# and, unpacked into a scratch folder, its interpreter runs a #! script as the only pellux
# on PATH and its manual page renders.
#
# Usage: tests/deb_test.sh BUILD_FOLDER
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: tests/deb_test.sh BUILD_FOLDER}" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "deb check: $*" >&2
  exit 1
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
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

# Exactly these files, whatever the folders.
x="$scratch/unpacked"
dpkg-deb -x "$deb" "$x"
files=$(cd "$x" && find . -type f | sort | tr '\n' ' ')
want="./usr/bin/pellux ./usr/share/doc/pellux/changelog.Debian.gz \
./usr/share/doc/pellux/copyright ./usr/share/lintian/overrides/pellux \
./usr/share/man/man1/pellux.1.gz "
[ "$files" = "$want" ] || fail "the package holds: $files"
[ -x "$x/usr/bin/pellux" ] || fail "usr/bin/pellux is not executable"
gzip -dc "$x/usr/share/man/man1/pellux.1.gz" | cmp - "$root/doc/pellux.1" ||
  fail "the packaged manual page is not doc/pellux.1"
gzip -dc "$x/usr/share/doc/pellux/changelog.Debian.gz" | grep -q "^pellux ($deb_version) " ||
  fail "the changelog does not name version $deb_version"

# A #! script, with the unpacked usr/bin as all of PATH: env can find no other pellux.
work="$scratch/work"
mkdir "$work"
printf '#!/usr/bin/env pellux\nstore(greeting, "packaged")\nget(greeting)\n' >"$work/hello"
chmod +x "$work/hello"
said=$(cd "$work" && PATH="$x/usr/bin" ./hello) || fail "the script failed: '$said'"
[ "$said" = packaged ] || fail "the packaged pellux printed '$said'"
[ -f "$work/.pellux_store.json" ] || fail "no store file beside the script"

# The packaged manual page renders, with every groff warning on and none given.
man_warnings=$(MANWIDTH=80 man --warnings -l "$x/usr/share/man/man1/pellux.1.gz" 2>&1 >/dev/null)
[ -z "$man_warnings" ] || fail "man warns: $man_warnings"
MANWIDTH=80 man -l "$x/usr/share/man/man1/pellux.1.gz" 2>/dev/null | grep -q 'run a Pellux program' ||
  fail "the packaged manual page does not render its NAME line"
echo "deb check: lintian without errors; the unpacked pellux ran a script; man page renders"
