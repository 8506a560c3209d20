#!/usr/bin/env bash
# Runs a command next to a private dummy JACK server of its own, so that tests never touch
# another server, and always stops that server again (also when the command fails or the
# script is interrupted). The server is started as scripts/lib.sh starts every dummy server of
# ours: synchronous, as the C++ tests and the start script have it.
#
#   private_jackd.sh [--period FRAMES] [--rate HZ] [--] COMMAND [ARGS...]
#
# COMMAND sees JACK_DEFAULT_SERVER (the server's unique name), JACK_NO_START_SERVER=1 (no
# client may start a server of its own) and SONVUE_JACKD_PID (to kill the server on purpose).
# The period defaults to 4096: the dummy driver misses deadlines at small periods and then
# loses MIDI events. Exits with COMMAND's status; 125 when the server did not come up.
set -u
. "$(dirname "$0")/../../scripts/lib.sh"

period=4096
rate=48000
while [ $# -gt 0 ]; do
  case "$1" in
    --period) period="$2"; shift 2 ;;
    --rate) rate="$2"; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
if [ $# -eq 0 ]; then
  echo "usage: $0 [--period FRAMES] [--rate HZ] [--] COMMAND [ARGS...]" >&2
  exit 2
fi

name="sonvue-test-$$-${RANDOM}"
log="${TMPDIR:-/tmp}/${name}.log"
export JACK_NO_START_SERVER=1

start_dummy_jackd "$name" "$period" "$rate" "$log"
pid=$jackd_pid

cleanup() {
  stop_process "$pid"
  status=$?
  # JACK2 keeps a machine-wide table of 8 server slots; a server that did not shut down cleanly
  # (e.g. killed on purpose through SONVUE_JACKD_PID) keeps its slot until a server of the same
  # name starts again. Start one and stop it cleanly so the slot is freed.
  if [ "$status" -ne 0 ]; then
    start_dummy_jackd "$name" "$period" "$rate" /dev/null
    wait_for_jackd "$name" "$jackd_pid"
    stop_process "$jackd_pid"
  fi
  # A killed server leaves its socket and semaphores behind; they carry its unique name.
  rm -f /dev/shm/jack_"${name}"_* /dev/shm/jack_sem.*_"${name}"_* 2>/dev/null
  rm -f "$log"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if ! wait_for_jackd "$name" "$pid"; then
  echo "private_jackd.sh: JACK server $name did not start:" >&2
  cat "$log" >&2
  exit 125
fi

export JACK_DEFAULT_SERVER="$name" SONVUE_JACKD_PID="$pid"
"$@"
