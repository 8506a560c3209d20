#!/usr/bin/env bash
# The demo, for a newcomer without MIDI gear: Sonvue between a piece of music and a software synth.
# `scripts/run.sh --demo` builds what it needs and starts it through scripts/with-midi-system.sh,
# which provides a JACK server where the machine has no MIDI system; the program itself reads no
# command line and never reads the piece.
#   scripts/demo.sh [--silent] [--record FILE]
#     --silent        a recorder of ours in the synth's place, even where there is a sound device
#     --record FILE   keep what the recorder received in FILE, one message a line in hex
#
# Starts the synth, the player of scripts/demo/piece.txt and the program. Once the user has picked
# Sonvue's own ports in the device dialog, connects the player to Sonvue In and Sonvue Out to the
# synth with the MIDI system's own tools (jack_connect, aconnect), and keeps them connected while
# the program runs. The synth is FluidSynth with Debian's General MIDI sound font, heard through
# the desktop's sound server; on a machine without a sound device a recorder of ours stands in for
# it and the piece plays on silently. Everything started here ends when the program's window
# closes; the script exits with the program's status.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
build=${SONVUE_BUILD_DIR:-$root/build}
sonvue=$build/app/sonvue
player=$build/tests/tools/sonvue_demo_player
piece=$root/scripts/demo/piece.txt
sound_font=/usr/share/sounds/sf2/default-GM.sf2

silent=
recording=
while [ $# -gt 0 ]; do
  case "$1" in
    --silent) silent=1; shift ;;
    --record) recording=${2:?--record needs a file}; shift 2 ;;
    *) echo "usage: $0 [--silent] [--record FILE]" >&2; exit 2 ;;
  esac
done

# The MIDI system the program takes: the ALSA sequencer where it opens, else the running JACK
# server.
export JACK_NO_START_SERVER=1
if alsa_sequencer_usable; then
  system=alsa
elif jack_lsp >/dev/null 2>&1; then
  system=jack
else
  echo "No ALSA sequencer and no JACK server: start the demo with scripts/run.sh --demo," >&2
  echo "which starts a JACK server where there is none." >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/sonvue-demo.XXXXXX")
sonvue_pid= player_pid= synth_pid= fluidsynth_shell= synth=

stop_synth() {
  synth_status=0
  # FluidSynth also quits by itself once its shell closes, even when this script is killed.
  if [ -n "$fluidsynth_shell" ]; then exec {fluidsynth_shell}>&-; fi
  fluidsynth_shell=
  stop_process "$synth_pid" || synth_status=$?
  synth_pid=
}
clean_up() {
  stop_process "$sonvue_pid" || true  # still running only when this script was interrupted
  stop_process "$player_pid" || true
  stop_synth
  rm -rf "$work"
}
trap clean_up EXIT
trap 'exit 130' INT TERM

# --- Ports, named "client:port" on either system ---------------------------------------------

ports=
refresh_ports() {
  case $system in
    jack) ports=$(jack_lsp -c 2>/dev/null || true) ;;
    alsa) ports=$(aconnect -l 2>/dev/null || true) ;;
  esac
}

# `aconnect -l` lists "client 129: 'Sonvue' [...]", then each port as "    1 'Sonvue In   '" with
# "	Connecting To: 130:0, 131:0[real:0]" under it.
alsa_address() {  # CLIENT PORT: the port's address "129:1"
  awk -v client="$1" -v port="$2" '
    /^client [0-9]+: / { number = $2; sub(/:$/, "", number); name = $0; sub(/^client [0-9]+: \047/, "", name); sub(/\047 \[.*$/, "", name) }
    /^ +[0-9]+ \047/ { p = $0; sub(/^ +[0-9]+ \047/, "", p); sub(/ *\047$/, "", p); if (name == client && p == port) { print number ":" $1; exit } }
  ' <<<"$ports"
}
alsa_connected() {  # FROM TO, as addresses
  awk -v from="$1" -v to="$2" '
    /^client [0-9]+: / { number = $2; sub(/:$/, "", number) }
    /^ +[0-9]+ \047/ { address = number ":" $1 }
    /^\tConnecting To: / && address == from {
      list = $0; sub(/^\tConnecting To: /, "", list)
      n = split(list, targets, /, /)
      for (i = 1; i <= n; i++) { sub(/\[.*$/, "", targets[i]); if (targets[i] == to) found = 1 }
    }
    END { exit !found }
  ' <<<"$ports"
}

address_of() {  # "client:port": what the system's connect tool takes, nothing while it is not there
  case $system in
    jack) if grep -qxF "$1" <<<"$ports"; then echo "$1"; fi ;;
    alsa) alsa_address "${1%%:*}" "${1#*:}" ;;
  esac
}
connected() {  # FROM TO, as addresses; `jack_lsp -c` lists a port's connections under it
  case $system in
    jack) awk -v from="$1" -v to="   $2" '$0 == from { at = 1; next } /^   / { if (at && $0 == to) found = 1; next } { at = 0 }
                                          END { exit !found }' <<<"$ports" ;;
    alsa) alsa_connected "$1" "$2" ;;
  esac
}
keep_connected() {  # FROM TO, named "client:port": true once they are connected
  local from to
  from=$(address_of "$1")
  to=$(address_of "$2")
  [ -n "$from" ] && [ -n "$to" ] || return 1
  connected "$from" "$to" && return 0
  case $system in
    jack) jack_connect "$from" "$to" >/dev/null 2>&1 || return 1 ;;
    alsa) aconnect "$from" "$to" >/dev/null 2>&1 || return 1 ;;
  esac
  echo "Connected $1 to $2."
}

wait_for_port() {  # NAME PID: until the port is there; false when PID ended or 30 s passed first
  for _ in $(seq 300); do
    refresh_ports
    [ -n "$(address_of "$1")" ] && return 0
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# --- The synth ---------------------------------------------------------------------------------

sound_driver() {  # FluidSynth's audio driver to the machine's sound output; nothing when it has none
  if [ -S "${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/pulse/native" ]; then
    echo pulseaudio  # the desktop's sound server: PulseAudio, or PipeWire's PulseAudio service
  elif grep -qs playback /proc/asound/pcm; then
    if [ "$system" = jack ]; then echo jack; else echo alsa; fi
  fi
}

start_recorder() {
  local recorder=$build/tests/jack/sonvue_test_listener
  if [ "$system" = alsa ]; then recorder=$build/tests/alsa/sonvue_alsa_listener; fi
  recording=${recording:-$work/recording.hex}
  synth=recorder
  "$recorder" --name "Demo synth" --out "$recording" 2>"$work/recorder.log" &
  synth_pid=$!
  synth_port="Demo synth:in"
}

start_fluidsynth() {  # DRIVER; false when it did not come up
  local options=(-q -a "$1" -o audio.jack.id="Demo synth" -o audio.jack.autoconnect=1)
  case $system in
    jack) options+=(-m jack -o midi.jack.id="Demo synth"); synth_port="Demo synth:midi_00" ;;
    alsa) options+=(-m alsa_seq -o midi.portname="Demo synth"); synth_port="Demo synth:Demo synth" ;;
  esac
  # Without a shell of its own, FluidSynth would quit at once: it reads one from a pipe that
  # this script keeps open.
  mkfifo "$work/fluidsynth-shell"
  fluidsynth "${options[@]}" "$sound_font" <"$work/fluidsynth-shell" >"$work/fluidsynth.log" 2>&1 &
  synth_pid=$!
  exec {fluidsynth_shell}>"$work/fluidsynth-shell"
  synth=FluidSynth
  wait_for_port "$synth_port" "$synth_pid"
}

driver=
[ -n "$silent" ] || driver=$(sound_driver)
if [ -n "$silent" ]; then
  echo "The piece plays on silently, into a recorder of ours in the synth's place."
  start_recorder
elif [ -z "$driver" ]; then
  echo "No sound device here: the piece plays on silently, into a recorder of ours in the synth's place."
  start_recorder
elif ! command -v fluidsynth >/dev/null || [ ! -e "$sound_font" ]; then
  echo "FluidSynth or its General MIDI sound font is missing (scripts/install-deps.sh --demo installs"
  echo "them): the piece plays on silently, into a recorder of ours in the synth's place."
  start_recorder
elif start_fluidsynth "$driver"; then
  echo "The synth is FluidSynth, playing through $driver."
else
  echo "FluidSynth did not start:"
  cat "$work/fluidsynth.log"
  echo "The piece plays on silently, into a recorder of ours in the synth's place."
  stop_synth
  start_recorder
fi

# --- The player and the program ----------------------------------------------------------------

"$player" --system "$system" --name "Demo piece" "$piece" 2>"$work/player.log" &
player_pid=$!
echo "Starting $sonvue on the $system MIDI system"
"$sonvue" &
sonvue_pid=$!

cat <<'EOF'

Sonvue's device dialog comes first: pick Sonvue In (the last entry of the input list) and
Sonvue Out (the first entry after "Not Enabled" in the output list) and press Ok. The demo then
connects its player, "Demo piece", to Sonvue In and Sonvue Out to the synth, "Demo synth", and
the piece plays round after round. In the main window:
  - check "Display Midi Input?": each message shows as a line of hex, such as 90 3C 46 (a Note On
    on channel 1 for middle C, velocity 46 hex);
  - each round begins with a General MIDI reset, shown as SYSEX; with Options > "Disable
    GM/XG/GS Resets?" checked, Sonvue drops it and the line no longer appears;
  - in bar 4 of each round the vibraphone strikes a key that is still sounding: Sonvue drops that
    Note On and counts it; click the window's free area to see the count in its caption.
Close the window to end the demo.

EOF

while kill -0 "$sonvue_pid" 2>/dev/null; do
  refresh_ports
  # The player starts once connected: by then the synth must hear what comes out.
  if keep_connected "Sonvue:Sonvue Out" "$synth_port"; then
    keep_connected "Demo piece:out" "Sonvue:Sonvue In" || true
  fi
  if [ -n "$player_pid" ] && ! kill -0 "$player_pid" 2>/dev/null; then
    echo "The demo's player stopped:" >&2
    cat "$work/player.log" >&2
    player_pid=
  fi
  sleep 1
done
status=0
wait "$sonvue_pid" || status=$?
sonvue_pid=

stop_process "$player_pid" || true
player_pid=
stop_synth
if [ "$synth" = recorder ]; then
  echo "The synth's port received $(grep -c . "$recording" 2>/dev/null || true) messages."
  # The recorder says so when the MIDI system reported messages lost on their way to it.
  if [ "$synth_status" -ne 0 ]; then cat "$work/recorder.log" >&2; fi
fi
exit "$status"
