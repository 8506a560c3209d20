#!/usr/bin/env bash
# The start command: installs what is missing, builds the program alone, and starts it.
#   scripts/run.sh           the program
#   scripts/run.sh --demo    the demo (scripts/demo.sh): the program between a piece of music and
#                            a software synth, for a first look without MIDI gear
#
# Both run on the MIDI system Sonvue takes: where the machine has neither ALSA's sequencer nor a
# running JACK server, scripts/with-midi-system.sh starts a JACK server for as long as they run.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
build=${SONVUE_BUILD_DIR:-$root/build}
sonvue=$build/app/sonvue

demo=
case "${1:-}" in
  --demo) demo=1 ;;
  "") ;;
  *) echo "usage: $0 [--demo]" >&2; exit 2 ;;
esac

echo "Checking the Debian packages Sonvue needs"
"$root/scripts/install-deps.sh" ${demo:+--demo}
# The same folder and settings as scripts/build.sh and scripts/test.sh, so that neither has to
# configure again; only the program (and the demo's tools) is built here, as by scripts/build.sh;
# the tests are left to scripts/test.sh.
echo "Configuring $build"
cmake_configure "$build" RelWithDebInfo
echo "Building the program (a few minutes the first time)"
if [ -z "$demo" ]; then
  cmake_build "$build" sonvue
  exec "$root/scripts/with-midi-system.sh" "$sonvue"
fi
# The demo's player, and the recorders that stand in for the synth where there is no sound.
cmake_build "$build" sonvue sonvue_demo_player sonvue_test_listener sonvue_alsa_listener
exec "$root/scripts/with-midi-system.sh" "$root/scripts/demo.sh"

