#!/usr/bin/env bash
# The desktop entry, the AppStream metainfo and the manual page pass their validators without a
# warning, and the metainfo's newest release and the manual page name the project's version.
#   validate_metadata.sh SOURCE_DIR VERSION
set -uo pipefail
data=$1/data version=$2
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

desktop-file-validate "$data/org.sonvue.Sonvue.desktop" || fail "desktop-file-validate"

appstreamcli validate --no-net "$data/org.sonvue.Sonvue.metainfo.xml" || fail "appstreamcli validate"
newest_release=$(grep -m1 -o '<release version="[^"]*"' "$data/org.sonvue.Sonvue.metainfo.xml")
[ "$newest_release" = "<release version=\"$version\"" ] ||
  fail "the metainfo's newest release is $newest_release, the project is at $version"

# groff and man report problems on stderr and still succeed: any output there is a failure.
warnings=$(groff -man -ww -z "$data/sonvue.1" 2>&1)
[ -z "$warnings" ] || fail "groff warns about sonvue.1: $warnings"
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
  man --warnings -E UTF-8 -l -Tutf8 -Z "$data/sonvue.1" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man warns about sonvue.1: $warnings"
grep -q "^\.TH SONVUE 1 .*\"Sonvue $version\"" "$data/sonvue.1" ||
  fail "the manual page's .TH line does not name Sonvue $version"

exit "$failed"
