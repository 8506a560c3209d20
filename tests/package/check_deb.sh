#!/usr/bin/env bash
# Builds the Debian package from the build folder's install rules into a scratch folder, unpacks it
# into a scratch root with dpkg-deb -x and checks its files and its control fields: the run-time
# dependencies were computed from the binary, JACK is only suggested, Qt's Wayland platform
# recommended, nothing lies outside /usr.
#   check_deb.sh BUILD_DIR SCRATCH_DIR SOURCE_DIR VERSION      (the program must be built)
set -uo pipefail
build=$1 scratch=$2 source=$3 version=$4
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

rm -rf "$scratch"
mkdir -p "$scratch"
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  echo "FAIL: cpack did not build the package" >&2
  exit 1
fi
deb=$scratch/sonvue_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { echo "FAIL: no $deb; cpack wrote: $(ls "$scratch")" >&2; exit 1; }

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = sonvue ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Section)" = sound ] || fail "Section: $(field Section)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
# The package names in a relationship field, one a line, alternatives and versions aside.
names() { field "$1" | tr ',|' '\n\n' | awk 'NF { print $1 }'; }
depends=$(names Depends)
for library in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libasound2 libjack-jackd2-0; do
  grep -qxF "$library" <<<"$depends" || fail "Depends lacks $library: $(field Depends)"
done
# The program runs on the ALSA sequencer alone: a JACK server must never be forced on a user.
grep -qxE 'jackd[12]?' <<<"$depends"$'\n'"$(names Recommends)" &&
  fail "a JACK server is required or recommended: $(field Depends); $(field Recommends)"
grep -qxF jackd2 <<<"$(names Suggests)" || fail "Suggests lacks jackd2: $(field Suggests)"
# A Wayland session without XWayland opens no window without Qt's Wayland platform.
grep -qxF qt6-wayland <<<"$depends"$'\n'"$(names Recommends)" ||
  fail "qt6-wayland is neither required nor recommended: $(field Depends); $(field Recommends)"

listing=$(dpkg-deb -c "$deb")
outside=$(awk '$6 !~ /^\.\/(usr(\/|$))?$/ && $6 !~ /^\.\/usr\//' <<<"$listing")
[ -z "$outside" ] || fail "files outside /usr: $outside"
not_root=$(awk '$2 != "root/root"' <<<"$listing")
[ -z "$not_root" ] || fail "files not owned by root: $not_root"

root=$scratch/root
dpkg-deb -x "$deb" "$root"
[ -x "$root/usr/bin/sonvue" ] || fail "no executable usr/bin/sonvue"
for file in share/applications/org.sonvue.Sonvue.desktop \
            share/icons/hicolor/scalable/apps/org.sonvue.Sonvue.svg \
            share/metainfo/org.sonvue.Sonvue.metainfo.xml; do
  cmp -s "$root/usr/$file" "$source/data/$(basename "$file")" || fail "usr/$file missing or differs"
done
zcat "$root/usr/share/man/man1/sonvue.1.gz" 2>/dev/null | cmp -s - "$source/data/sonvue.1" ||
  fail "usr/share/man/man1/sonvue.1.gz missing or differs from data/sonvue.1"
# Desktop entry, metainfo and icon as installed, together.
appstreamcli validate-tree --no-net "$root" >"$scratch/validate-tree.log" 2>&1 ||
  { cat "$scratch/validate-tree.log" >&2; fail "appstreamcli validate-tree on the unpacked package"; }

exit "$failed"
