#!/usr/bin/env bash
# Uses Sonvue as a person would, on a virtual screen, and saves the screenshots the README shows.
# Starts the built program next to a private JACK server, picks its own ports in the device
# dialog, plays notes into its input from a JACK client, checks that they arrive unchanged at its
# output, shows them as hex lines and exits through the File menu.
#   scripts/screenshots.sh        (after scripts/test.sh, which builds the test player and listener used
#                                  here; SONVUE_BUILD_DIR as for build.sh)
# Needs xvfb, xdotool and ImageMagick's import; openbox, when present, draws the window frames.
# Where weston is installed, scripts/screenshots-wayland.sh then takes the Wayland ones.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${SONVUE_BUILD_DIR:-$root/build}

if [ "${1:-}" != --inside ]; then
  display=":$((100 + RANDOM % 400))"
  Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  wm_pid=
  trap 'kill $wm_pid $xvfb_pid 2>/dev/null || true' EXIT
  export DISPLAY=$display
  for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
  if command -v openbox >/dev/null; then openbox >/dev/null 2>&1 & wm_pid=$!; sleep 1; fi
  "$root/tests/jack/private_jackd.sh" -- "$0" --inside
  # The same windows on Wayland, where the program draws their caption bars itself.
  if command -v weston >/dev/null; then "$root/scripts/screenshots-wayland.sh"; fi
  exit
fi

window_of() {  # waits for a visible window with this title
  for _ in $(seq 100); do
    xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 && return 0
    sleep 0.1
  done
  echo "no window \"$1\"" >&2
  return 1
}
shot() { import -window "$1" -frame "$root/docs/$2"; }

"$build/app/sonvue" &
sonvue_pid=$!
trap 'kill $sonvue_pid 2>/dev/null || true' EXIT

dialog=$(window_of "MIDI Devices")
# The focus starts in the input list: its own virtual input is the last entry; then the output
# list, whose entry after "Not Enabled" is its own virtual output.
xdotool windowactivate --sync "$dialog" >/dev/null 2>&1 || true
xdotool key End Tab Down
sleep 0.3
shot "$dialog" dialog.png
xdotool key Tab space

main=$(window_of "MIDI Input Monitor")
# "Display Midi Input?": client area (14, 392), below the menu bar.
menu_bar_height=$(( $(xdotool getwindowgeometry "$main" | awk '/Geometry/ {split($2, s, "x"); print s[2]}') - 413 ))
xdotool mousemove --window "$main" 14 $((392 + menu_bar_height)) click 1

sent=$(mktemp)
received=$(mktemp)
printf '90 3C 64\n90 40 64\n90 43 64\n80 3C 00\n80 40 00\n80 43 00\nB0 07 64\nE0 00 40\n' >"$sent"
ready="$received.ready"
"$build/tests/jack/sonvue_test_listener" --connect "$(jack_lsp | grep ':Sonvue Out$')" \
  --count "$(wc -l <"$sent")" --timeout 15000 --out "$received" --ready "$ready" 2>/dev/null &
listener_pid=$!
for _ in $(seq 100); do [ -f "$ready" ] && break; sleep 0.1; done
"$build/tests/jack/sonvue_test_player" --connect "$(jack_lsp | grep ':Sonvue In$')" \
  --wait-connect 5000 "$sent" 2>/dev/null
wait "$listener_pid"
if ! diff -u "$sent" "$received"; then
  echo "what arrived at the output differs from what was played" >&2
  exit 1
fi
echo "$(wc -l <"$received") messages passed through unchanged"
sleep 0.5
shot "$main" main-window.png

xdotool key alt+f x
wait "$sonvue_pid"
rm -f "$sent" "$received" "$ready"
echo "screenshots saved in docs/"
