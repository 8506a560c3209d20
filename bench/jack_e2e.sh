#!/usr/bin/env bash
# End-to-end runs on the JACK server this script is started next to (private_jackd.sh): a sender
# client, a path, a receiver client, for four paths in turn:
#   direct       the sender's port connected straight to the receiver's (the floor)
#   baseline     the minimal RtMidi pass-through (rtmidi_passthrough.cpp)
#   display-off  the program, "Display Midi Input?" unchecked
#   display-on   the program, checked
#
#   jack_e2e.sh latency   BIN OUT   latency of sparse messages, each at its own frame of its
#                                   period; OUT/latency_FRAMES_PATH.txt per path
#   jack_e2e.sh loop      BIN OUT   the same with one client that both feeds the path and records
#                                   it (a loop in JACK's graph); OUT/loop_FRAMES_PATH.txt
#   jack_e2e.sh rate      BIN OUT   the highest steady rate per path, stepping the rate up
#   jack_e2e.sh memory    BIN OUT   the program's peak memory after 1,000,000 messages (display
#                                   on), next to that of an idle client with one MIDI port
#   jack_e2e.sh idle      BIN OUT   the program's CPU use and wake-ups with open ports and no
#                                   traffic, next to those of the idle one-port client, in the
#                                   same windows
#   jack_e2e.sh cost      BIN OUT   what each forwarded message costs (baseline, display off and
#                                   on), at a steady rate and in a flood: CPU time and context
#                                   switches per thread, then system calls by name (strace), and
#                                   perf's count of the same where perf works; see bench/README.md
#                                   "Cost per message"
# SONVUE_BENCH_PROGRAM names another build of the program to run as display-off/on (default
# BIN/sonvue_bench_program), so that two builds can be measured with the same probe.
# Appends "section,path,metric,value,unit" rows to OUT/results.csv. The program's standard error
# goes to OUT/program_PATH.err: its error boxes, and at its end how many messages missed their turn.
set -euo pipefail

mode=$1 bin=$2 out=$3
csv=$out/results.csv
program=${SONVUE_BENCH_PROGRAM:-$bin/sonvue_bench_program}
paths=(direct baseline display-off display-on)
path_pid=""
probe_ports=()

. "$(dirname "$0")/bench_lib.sh"

# Waits until a JACK port whose name ends in $1 exists and prints its full name.
wait_port() {
  for _ in $(seq 200); do
    local name
    # jack_lsp can hang while the server drops a client that was killed: never wait on it long.
    name=$(timeout 5 jack_lsp 2>/dev/null | grep -- "$1\$" | head -1 || true)
    if [ -n "$name" ]; then echo "$name"; return 0; fi
    sleep 0.05
  done
  echo "jack_e2e.sh: no port $1" >&2
  return 1
}

start_path() {
  case "$1" in
    direct) probe_ports=(--direct) ;;
    baseline)
      "$bin/sonvue_bench_passthrough" 2>/dev/null &
      path_pid=$!
      probe_ports=(--to "$(wait_port sonvue-baseline-in:in)" --from "$(wait_port sonvue-baseline-out:out)") ;;
    display-off|display-on)
      local display=()
      [ "$1" = display-on ] && display=(--display)
      QT_QPA_PLATFORM=offscreen "$program" --input "Sonvue In" --output "Sonvue Out" \
        "${display[@]}" 2>"$out/program_$1.err" &
      path_pid=$!
      probe_ports=(--to "$(wait_port ':Sonvue In')" --from "$(wait_port ':Sonvue Out')") ;;
  esac
}

# Stops the path and waits until the server has dropped its ports, so that the next path
# starts under the same names and the probe never connects to a port that is going away.
stop_path() {
  if [ -n "$path_pid" ]; then
    kill "$path_pid" 2>/dev/null || true
    wait "$path_pid" 2>/dev/null || true
    path_pid=""
    for _ in $(seq 100); do
      timeout 5 jack_lsp 2>/dev/null | grep -q -e ':Sonvue In$' -e '^sonvue-baseline' || break
      sleep 0.1
    done
  fi
}
trap stop_path EXIT

# probe ARGS...: runs the probe on the current path; prints its summary line, keeps its status.
probe() { "$bin/sonvue_bench_jack_probe" "${probe_ports[@]}" "$@" || true; }
# Messages the program sent later than their turn, as it said at its end (after stop_path).
missed_turns() { sed -n 's/.*messages that missed their turn: \([0-9]*\).*/\1/p' "$out/program_$1.err" | tail -1; }

# Latency of sparse messages through each path, each written at its own frame of its period:
# 1,024 of them, about one every other period, so that every frame of a period up to 1,024
# frames long gets one. $1: latency or loop; further arguments go to the probe.
latency_run() {
  local kind=$1 frames rate
  shift
  frames=$(jack_bufsize)
  rate=$(awk -v r="$(jack_samplerate)" -v f="$frames" 'BEGIN { printf "%.2f", r / f / 2.08 }')
  for p in "${run_paths[@]}"; do
    start_path "$p"
    s=$(probe --spread --rate "$rate" --count "${SONVUE_BENCH_LATENCY_COUNT:-1024}" \
              --latencies "$out/${kind}_${frames}_$p.txt" "$@")
    stop_path
    echo "$kind $p, $frames frames: $s"
    for m in p1 p50 p99 max spread; do row "$kind-$frames" "$p" "${m}_ms" "$(field "${m}_ms" "$s")" ms; done
    row "$kind-$frames" "$p" lost "$(field lost "$s")" messages
    row "$kind-$frames" "$p" reordered "$(field reordered "$s")" messages
    case "$p" in display-*) row "$kind-$frames" "$p" missed_turn "$(missed_turns "$p")" messages ;; esac
  done
}

case "$mode" in
  latency)
    run_paths=("${paths[@]}")
    latency_run latency ;;
  loop)
    # The display adds nothing to what a loop costs; direct is a port connected to its own client.
    run_paths=(direct baseline display-off)
    latency_run loop --loop ;;
  rate)
    # Steady: all messages arrive, in order, none later than 8 periods (no growing backlog).
    seconds=3
    for p in "${paths[@]}"; do
      start_path "$p"
      best=0
      for r in 500 1000 2000 4000 8000 12000 16000 24000 32000; do
        s=$(probe --rate "$r" --count $((r * seconds)))
        echo "rate $p $r/s: $s"
        steady=$(awk -v m="$(field max_ms "$s")" -v p="$(field period_ms "$s")" 'BEGIN { print (m != "" && m <= 8 * p) }')
        if [ "$(field lost "$s")" != 0 ] || [ "$(field reordered "$s")" != 0 ] || [ "$steady" != 1 ]; then
          row rate "$p" "first_unsteady_rate" "$r" "messages/s"
          row rate "$p" "lost_at_first_unsteady" "$(field lost "$s")" messages
          row rate "$p" "reordered_at_first_unsteady" "$(field reordered "$s")" messages
          break
        fi
        best=$r
      done
      row rate "$p" max_steady_rate "$best" "messages/s"
      stop_path
    done ;;
  memory)
    start_path display-on
    # The yardstick: JACK maps its shared segment into every client and locks it in memory.
    "$bin/sonvue_bench_idle_client" &
    idle_pid=$!
    count=${SONVUE_BENCH_MEMORY_COUNT:-1000000}
    # As fast as the sender can: far above what one port buffer per cycle carries, so every cycle
    # is filled and the rest of the flood waits in the sender.
    s=$(probe --rate "${SONVUE_BENCH_MEMORY_RATE:-10000000}" --count "$count" --drain 60000)
    echo "memory, display on, $count messages: $s"
    row memory display-on messages_received "$(field received "$s")" messages
    row memory display-on messages_reordered "$(field reordered "$s")" messages
    status_mb() { awk -v k="$2:" '$1 == k { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }
    for who in "display-on $path_pid" "one-port-client $idle_pid"; do
      set -- $who
      row memory "$1" peak_rss "$(status_mb "$2" VmHWM)" MB
      row memory "$1" jack_shared_rss "$(status_mb "$2" RssShmem)" MB
    done
    # The program's own: what it holds beyond a client that does nothing but hold one port.
    row memory display-on own_peak_rss \
      "$(awk -v a="$(status_mb "$path_pid" VmHWM)" -v b="$(status_mb "$idle_pid" VmHWM)" 'BEGIN { printf "%.1f", a - b }')" MB
    kill "$idle_pid"; wait "$idle_pid" 2>/dev/null || true
    stop_path
    row memory display-on missed_turn "$(missed_turns display-on)" messages ;;
  cost)
    . "$(dirname "$0")/cost_lib.sh"
    read -r -a run_paths <<<"${SONVUE_BENCH_COST_PATHS:-baseline display-off display-on}"
    # 96,000 a second is 512 messages a cycle at 256 frames and 48 kHz.
    for load in "steady ${SONVUE_BENCH_COST_RATE:-1000} ${SONVUE_BENCH_COST_COUNT:-5000}" \
                "flood ${SONVUE_BENCH_FLOOD_RATE:-96000} ${SONVUE_BENCH_FLOOD_COUNT:-200000}"; do
      set -- $load
      for p in "${run_paths[@]}"; do cost_run "cost-$1" "$p" "$2" "$3"; done
    done ;;
  idle)
    # CPU time from the scheduler's own account (nanoseconds, every thread) rather than clock
    # ticks, whose 10 ms steps are as large as a minute of idle time. Several windows, because
    # where the scheduler puts each client's thread cycle after cycle varies from one to the next.
    start_path display-off
    "$bin/sonvue_bench_idle_client" &
    idle_pid=$!
    sleep 2  # start-up done
    # thread_times PID: "TID ns migrations wake-ups" per thread (a wake-up: each time the thread
    # went to sleep of its own accord, so woke again)
    thread_times() {
      for t in /proc/"$1"/task/*; do
        echo "${t##*/} $(awk '{ print $1 }' "$t/schedstat") $(awk '$1 == "se.nr_migrations" { print $3 }' "$t/sched")" \
             "$(awk '$1 == "voluntary_ctxt_switches:" { print $2 }' "$t/status")"
      done
    }
    windows=${SONVUE_BENCH_IDLE_WINDOWS:-3} seconds=${SONVUE_BENCH_IDLE_SECONDS:-20}
    for w in $(seq "$windows"); do
      thread_times "$path_pid" >"$out/idle_program_before" && thread_times "$idle_pid" >"$out/idle_client_before"
      sleep "$seconds"
      thread_times "$path_pid" >"$out/idle_program_after" && thread_times "$idle_pid" >"$out/idle_client_after"
      # percent of one core per thread; the UI thread is the one whose id is the process id,
      # the JACK thread the busiest of the others
      summary() {
        join "$out/idle_$1_before" "$out/idle_$1_after" | awk -v s="$seconds" -v main="$2" '
          { p = ($5 - $2) / 1e7 / s; total += p
            if ($1 == main) { ui = p; wakeups = ($7 - $4) / s }
            else if (p > jack) { jack = p; migrations = ($6 - $3) / s } }
          END { printf "%.4f %.4f %.4f %.0f %.1f", total, ui, jack, migrations, wakeups }'
      }
      read -r p_total p_ui p_jack p_mig p_wake <<<"$(summary program "$path_pid")"
      read -r c_total _ c_jack c_mig _ <<<"$(summary client "$idle_pid")"
      echo "idle window $w: program $p_total % (UI thread $p_ui, $p_wake wake-ups/s; JACK thread $p_jack, $p_mig CPU moves/s)," \
           "one-port client $c_total % (JACK thread $c_jack, $c_mig CPU moves/s)"
      row idle "display-off-window-$w" cpu_percent_of_one_core "$p_total" "%"
      row idle "display-off-window-$w" ui_thread_percent "$p_ui" "%"
      row idle "display-off-window-$w" ui_thread_wakeups_per_s "$p_wake" "1/s"
      row idle "display-off-window-$w" jack_thread_percent "$p_jack" "%"
      row idle "display-off-window-$w" jack_thread_cpu_moves_per_s "$p_mig" "1/s"
      row idle "one-port-client-window-$w" cpu_percent_of_one_core "$c_total" "%"
      row idle "one-port-client-window-$w" jack_thread_percent "$c_jack" "%"
      row idle "one-port-client-window-$w" jack_thread_cpu_moves_per_s "$c_mig" "1/s"
      row idle "window-$w" jack_thread_to_client_ratio "$(awk -v a="$p_jack" -v b="$c_jack" 'BEGIN { printf "%.2f", a / b }')" "x"
    done
    rm -f "$out"/idle_*_before "$out"/idle_*_after
    kill "$idle_pid"; wait "$idle_pid" 2>/dev/null || true
    stop_path ;;
esac
