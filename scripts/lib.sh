# shellcheck shell=bash
# What the scripts share; sourced, never run, from the script's own folder, e.g.
#   . "$(dirname "$0")/lib.sh"
# Sets `root`, the top of the source tree, and defines the functions below; changes no shell
# option.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# alsa_sequencer_usable: whether /dev/snd/seq opens, as the program tries it at start.
alsa_sequencer_usable() { { : <>/dev/snd/seq; } 2>/dev/null; }

# stop_process PID: asks it to end (SIGTERM), makes it after 5 s (SIGKILL), and reaps it; returns
# its exit status (0 for an empty PID, 127 for one that is not this shell's child).
stop_process() {
  [ -n "$1" ] || return 0
  if kill -0 "$1" 2>/dev/null; then
    kill -TERM "$1" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$1" 2>/dev/null || true
  fi
  wait "$1" 2>/dev/null
}

# start_dummy_jackd NAME PERIOD RATE LOG: a JACK server with the dummy driver in the background,
# its output to LOG; sets jackd_pid. The same server the C++ tests start (jack_test_support.h).
# Synchronous: without real-time scheduling a busy machine can hold a client past its period; an
# asynchronous server would then drop that cycle's MIDI between clients, a synchronous one waits
# for it (up to 500 ms).
start_dummy_jackd() {
  jackd --no-realtime --sync -t 500 -n "$1" -d dummy -r "$3" -p "$2" >"$4" 2>&1 &
  jackd_pid=$!
}

# wait_for_jackd NAME PID: true once the server NAME answers; false when PID ended or 10 s passed
# first.
wait_for_jackd() {
  for _ in $(seq 100); do
    jack_lsp -s "$1" >/dev/null 2>&1 && return 0
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.1
  done
  jack_lsp -s "$1" >/dev/null 2>&1
}

# start_private_xvfb LOG [SIZE]: a virtual screen on a free display (SIZE as WIDTHxHEIGHT, 1024x768
# unless given), its output to LOG; sets xvfb_pid and display (the number). Xvfb picks the
# display, but a server of another run that is still ending can hold that display's socket after
# it gave up its lock: the new server then cannot listen, so a screen counts as started only once
# a client has connected to it, and is started anew if not.
# With -noreset, as without it the server starts afresh when that client leaves, and turns away
# whoever connects just then.
start_private_xvfb() {
  local display_file attempt size=${2:-1024x768}
  display_file=$(mktemp)
  for attempt in 1 2 3 4 5; do
    : >"$display_file"
    Xvfb -displayfd 3 -noreset -screen 0 "${size}x24" -nolisten tcp 3>"$display_file" >"$1" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 600); do grep -q '^[0-9]' "$display_file" && break; sleep 0.05; done
    display=$(head -1 "$display_file")
    if [ -n "$display" ] && xprop -display ":$display" -root >/dev/null 2>&1; then
      rm -f "$display_file"
      return 0
    fi
    stop_private_xvfb
  done
  rm -f "$display_file"
  echo "Xvfb did not start (tried $attempt times); it said:" >&2
  cat "$1" >&2
  return 1
}

# stop_private_xvfb: ends the screen start_private_xvfb started and waits until it has gone, so
# that its display is free with its sockets when the next run takes it.
stop_private_xvfb() {
  stop_process "$xvfb_pid" || true
  xvfb_pid=
}

# cmake_configure BUILD TYPE [CMAKE OPTION...]: CMake's configure step for this tree, its chatter
# hidden.
cmake_configure() {
  local build=$1 type=$2
  shift 2
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
}

# cmake_build BUILD [TARGET...]: builds those targets (everything without one) on every core.
cmake_build() {
  local folder=$1
  shift
  [ $# -eq 0 ] || set -- --target "$@"
  cmake --build "$folder" -j"$(nproc)" "$@"
}
