#!/usr/bin/env bash
# The start command: installs what is missing, builds the program alone, and starts it.
#
# Sonvue reaches MIDI devices through ALSA's sequencer, or else through a running JACK server. On
# a machine with neither, this script starts a JACK server with the dummy driver under JACK's
# default name, so that other JACK programs find the program's ports without any setting, and
# stops it again when the program ends.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${SONVUE_BUILD_DIR:-$root/build}
sonvue=$build/app/sonvue

echo "Checking the Debian packages Sonvue needs"
"$root/scripts/install-deps.sh"
# The same folder and settings as scripts/build.sh and scripts/test.sh, so that neither has to
# configure again; only the program is built here, the tests are left to scripts/test.sh.
echo "Configuring $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
echo "Building the program (a few minutes the first time)"
cmake --build "$build" -j"$(nproc)" --target sonvue

# Probes must not start a server of their own, as libjack would by default.
export JACK_NO_START_SERVER=1

alsa_sequencer_usable() { { : <>/dev/snd/seq; } 2>/dev/null; }
jack_server_running() { jack_lsp >/dev/null 2>&1; }

if alsa_sequencer_usable || jack_server_running; then
  echo "Starting $sonvue"
  exec "$sonvue"
fi

echo "No ALSA sequencer and no JACK server: starting a JACK server (dummy driver) for Sonvue."
jack_log=$(mktemp "${TMPDIR:-/tmp}/sonvue-jackd.XXXXXX")
jackd --no-realtime -d dummy -r 48000 -p 4096 >"$jack_log" 2>&1 &
jackd_pid=$!

stop_jackd() {
  if kill -0 "$jackd_pid" 2>/dev/null; then
    kill -TERM "$jackd_pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$jackd_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$jackd_pid" 2>/dev/null || true
  fi
  wait "$jackd_pid" 2>/dev/null || true
  rm -f "$jack_log"
}
trap stop_jackd EXIT
trap 'exit 130' INT TERM

for _ in $(seq 100); do
  jack_server_running && break
  if ! kill -0 "$jackd_pid" 2>/dev/null; then
    echo "The JACK server did not start:" >&2
    cat "$jack_log" >&2
    exit 1
  fi
  sleep 0.1
done
jack_server_running || { echo "The JACK server did not answer in time." >&2; exit 1; }

echo "Starting $sonvue"
"$sonvue"
