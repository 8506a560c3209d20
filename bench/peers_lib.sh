# The pass-through tools a user on Linux would pick instead of Sonvue, set up as that user would
# set them up to pass everything on unchanged (bench/install_peers.sh installs them). Sourced by
# the ALSA benchmark scripts after bench_lib.sh, with $out set.
#
#   qmidiroute  a Qt MIDI router: one input port "in" (port 0), outputs "out 1"... (ports 1...).
#               Its maps match only notes, controllers, pitch bends and program changes, each map
#               one kind, and scale values between ranges; what no map matches goes to the
#               "Unmatched" tab, which discards it unless told otherwise. Started without a map
#               file it therefore passes nothing. The file it is given here holds no map and sends
#               everything unmatched, as it came, to its first output. It logs every event into a
#               text box ("Enable Log", on at its start; no file or option turns it off): the
#               path "qmidiroute" leaves it on, "qmidiroute-log-off" unchecks it in the window, as a
#               user who wants the router alone would (on a virtual screen, with xdotool).
#   midish      a command-line sequencer and filter, in idle mode ("open MIDI devices, process
#               input and send it to the output"): its input device through a filter that maps
#               any event of any channel of it to the output device as it is. By its design it
#               drops duplicate controller, pitch-bend and aftertouch events and "normalizes"
#               their rate, and passes no SysEx outside record mode. MMC, which it would send
#               to the output when it starts, is turned off.

# wait_client NAME: true once a sequencer client of this name is there (10 s at most).
wait_client() {
  for _ in $(seq 200); do
    aconnect -l | grep -q "'$1'" && return 0
    sleep 0.05
  done
  echo "no sequencer client $1" >&2
  return 1
}

# stop_pid PID: asks it to end, makes it after 5 s, and reaps it.
stop_pid() {
  [ -n "$1" ] || return 0
  kill "$1" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# start_qmidiroute [log-off]: qmidiroute with one output and the pass-everything file, with its
# log as it starts or turned off; sets qmidiroute_pid and returns once its client "qmidiroute" is
# there (in: qmidiroute:0, out: qmidiroute:1). Needs scripts/lib.sh for log-off.
qmidiroute_pid=""
start_qmidiroute() {
  local map=$out/qmidiroute_pass_all.qmr window
  # First line: discard unmatched events (0: no), the output port they go to (0: "out 1").
  # No map follows.
  echo "0 0" >"$map"
  if [ "${1:-}" = log-off ]; then
    start_private_xvfb "$out/qmidiroute_xvfb.log"
    DISPLAY=:$display qmidiroute --portCount 1 "$map" >>"$out/qmidiroute.log" 2>&1 &
    qmidiroute_pid=$!
    wait_client qmidiroute
    # Alt+E is the "Enable Log" box's shortcut; the window has no other.
    window=$(DISPLAY=:$display xdotool search --sync --class qmidiroute | tail -1)
    DISPLAY=:$display xdotool windowfocus --sync "$window" key alt+e
  else
    QT_QPA_PLATFORM=offscreen qmidiroute --portCount 1 "$map" >>"$out/qmidiroute.log" 2>&1 &
    qmidiroute_pid=$!
    wait_client qmidiroute
  fi
}
stop_qmidiroute() {
  stop_pid "$qmidiroute_pid"
  qmidiroute_pid=""
  [ -z "${xvfb_pid:-}" ] || stop_private_xvfb
}

# start_midish FROM TO: midish in idle mode, reading the sequencer port FROM (client:port) and
# writing TO; sets midish_pid. It reads its commands from a pipe kept open until stop_midish
# (closing the pipe ends it); the script it is given is also in OUT/midish_pass_all.txt.
# start_midish_waiting, then connect_midish FROM TO: the same in two steps, for ports that are
# only made after midish has to be running.
midish_pid=""
start_midish_waiting() {
  midish_commands=$(mktemp -u "${TMPDIR:-/tmp}/midish.XXXXXX")
  mkfifo "$midish_commands"
  midish -b <"$midish_commands" >>"$out/midish.log" 2>&1 &
  midish_pid=$!
  exec 7>"$midish_commands"
}
connect_midish() {
  printf 'dnew 0 "%s" wo\ndnew 1 "%s" ro\ndmmctx {}\nfnew thru\nfmap {any 1} {any 0}\ni\n' "$2" "$1" |
    tee "$out/midish_pass_all.txt" >&7
}
start_midish() {
  start_midish_waiting
  connect_midish "$1" "$2"
}
stop_midish() {
  [ -n "$midish_pid" ] || return 0
  exec 7>&-
  stop_pid "$midish_pid"
  rm -f "$midish_commands"
  midish_pid=""
}
