#!/usr/bin/env bash
# Runs a command (the program, or the demo) on the MIDI system Sonvue takes at start.
#   scripts/with-midi-system.sh COMMAND [ARGS...]
#
# Sonvue reaches MIDI devices through ALSA's sequencer, or else through a running JACK server.
# Where there is either, the command runs as it is. On a machine with neither, this script starts
# a JACK server with the dummy driver under JACK's default name (or JACK_DEFAULT_SERVER's), so
# that other JACK programs find the program's ports without any setting, and stops it again when
# the command ends. Exits with the command's status.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

# Probes must not start a server of their own, as libjack would by default.
export JACK_NO_START_SERVER=1

jack_server_running() { jack_lsp >/dev/null 2>&1; }

if alsa_sequencer_usable || jack_server_running; then
  echo "Starting $1"
  exec "$@"
fi

echo "No ALSA sequencer and no JACK server: starting a JACK server (dummy driver) for Sonvue."
jack_log=$(mktemp "${TMPDIR:-/tmp}/sonvue-jackd.XXXXXX")
server=${JACK_DEFAULT_SERVER:-default}
start_dummy_jackd "$server" 4096 48000 "$jack_log"
command_pid=

stop_jackd() {
  stop_process "$jackd_pid" || true
  rm -f "$jack_log"
}
trap stop_jackd EXIT
# The command runs in the background, so that a signal reaches this script at once: it passes it
# on, and stops the server once the command has ended.
on_signal() {
  if [ -n "$command_pid" ]; then kill -TERM "$command_pid" 2>/dev/null || true; else exit 130; fi
}
trap on_signal INT TERM

if ! wait_for_jackd "$server" "$jackd_pid"; then
  if kill -0 "$jackd_pid" 2>/dev/null; then
    echo "The JACK server did not answer in time." >&2
  else
    echo "The JACK server did not start:" >&2
    cat "$jack_log" >&2
  fi
  exit 1
fi

echo "Starting $1"
"$@" &
command_pid=$!
# A signal ends a wait early; wait again until the command has really ended.
while :; do
  status=0
  wait "$command_pid" || status=$?
  kill -0 "$command_pid" 2>/dev/null || break
done
exit "$status"
