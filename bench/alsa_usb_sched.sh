#!/usr/bin/env bash
# Where a USB path's time goes on one CPU: the program (display off) between the USB keyboard
# "Keys USB" and the USB synth "Synth USB" at DIN's rate (1,042 messages a second), and the
# kernel's direct connection for comparison, each run under the kernel's scheduler trace
# (ftrace: every switch, wake-up, interrupt and soft interrupt) with, per thread of the program,
# the scheduler's own account before and after (/proc/PID/task/*/schedstat: time on the CPU,
# time runnable but waiting for it, and its voluntary and involuntary switches).
# Run in the test VM, which keeps one CPU while the devices are plugged in:
#   scripts/alsa-vm.sh -C build --writable OUT $PWD/bench/alsa_usb_sched.sh build/bench OUT
#   bench/sched_trace_report.py OUT/sched_display-off_1.trace OUT/sched_display-off_1.threads
# Per run, in OUT: sched_PATH_N.lat (the latencies, ms), .trace (the trace), .threads ("TID
# role" per thread of the program) and a line in sched_summary.txt: the probe's result, then per
# role the CPU time, the time it waited runnable, and its switches, per message.
# SONVUE_BENCH_SCHED_PATHS picks the paths (default "display-off direct"), run in turn
# SONVUE_BENCH_SCHED_ROUNDS times (1); SONVUE_BENCH_SCHED_TRACE=0 leaves the trace out (it costs
# the emulated CPU too: compare latencies between runs without it); SONVUE_BENCH_SCHED_COUNT sets
# the messages per run (5,000). A path named display-off-batch-reader runs the program with its
# ALSA reader thread under SCHED_BATCH (set with chrt), whose wake-ups preempt no running thread.
set -euo pipefail
bin=$(cd "$1" && pwd) out=$(cd "$2" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
devices=$root/scripts/alsa-vm/usb-midi-device.sh
program=${SONVUE_BENCH_PROGRAM:-$bin/sonvue_bench_program}
read -r -a paths <<<"${SONVUE_BENCH_SCHED_PATHS:-display-off direct}"
count=${SONVUE_BENCH_SCHED_COUNT:-5000}
trace_on=${SONVUE_BENCH_SCHED_TRACE:-1}
tracing=/sys/kernel/tracing
. "$root/bench/bench_lib.sh"

nodes=$("$devices" plug "Keys USB" "Synth USB")
{ read -r keys; read -r synth; } <<<"$nodes"
pid=""
trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null; "$devices" remove "Keys USB" "Synth USB"' EXIT

if [ "$trace_on" = 1 ]; then
  mountpoint -q "$tracing" || mount -t tracefs nodev "$tracing"
  echo 0 >"$tracing/tracing_on"
  echo 40000 >"$tracing/buffer_size_kb"
  for event in sched/sched_switch sched/sched_wakeup sched/sched_wakeup_new irq/irq_handler_entry \
               irq/softirq_entry irq/softirq_exit; do
    echo 1 >"$tracing/events/$event/enable"
  done
fi

# Whether anything reads the keyboard's client yet.
keys_read() { aconnect -l | awk '/^client / { inside = index($0, "'\''Keys USB'\''") > 0 } inside && /Connecting To:/ { found = 1 }
                                 END { exit !found }'; }

# roles: "TID role" per thread of $pid, from one backtrace of each (cost_lib.sh's), the raw MIDI
# watch thread named too.
roles() {
  timeout 60 gdb -p "$pid" -batch -nx -ex "set pagination off" -ex "thread apply all bt" 2>/dev/null |
    awk -v pid="$pid" '
      function flush() { if (tid != "") print tid, (tid == pid ? "ui" : role == "" ? "other" : role) }
      /^Thread [0-9]+ \(Thread .*LWP [0-9]+/ { flush(); tid = $0; sub(/.*LWP /, "", tid); sub(/\).*/, "", tid); role = ""; next }
      /OutputSender::run/ { role = "output-sender" }
      /AlsaInputReader::run/ { role = "alsa-reader" }
      /RawMidiInputWatch/ { role = "rawmidi-watch" }
      END { flush() }'
}

# schedstat: "TID run_ns wait_ns voluntary involuntary" per thread of $pid, now.
schedstat() {
  local t
  for t in /proc/"$pid"/task/*; do
    awk -v tid="${t##*/}" 'FILENAME ~ /schedstat$/ { run = $1; wait = $2 }
                           $1 == "voluntary_ctxt_switches:" { v = $2 } $1 == "nonvoluntary_ctxt_switches:" { n = $2 }
                           END { if (run != "") print tid, run, wait, v, n }' "$t/schedstat" "$t/status" 2>/dev/null || true
  done  # a thread that ended meanwhile is left out
}

for round in $(seq "${SONVUE_BENCH_SCHED_ROUNDS:-1}"); do
  for p in "${paths[@]}"; do
    name=sched_${p}_$round
    if [ "$p" = direct ]; then
      aconnect "Keys USB:0" "Synth USB:0"
    else
      QT_QPA_PLATFORM=offscreen "$program" --input "Keys USB:Keys USB MIDI 1" \
        --output "Synth USB:Synth USB MIDI 1" 2>>"$out/sched_program_errors.txt" &
      pid=$!
    fi
    for _ in $(seq 300); do keys_read && break; sleep 0.1; done
    sleep 2  # settled after start-up
    if [ -n "$pid" ]; then
      roles >"$out/$name.threads"
      [ "$p" = display-off-batch-reader ] && chrt -b -p 0 "$(awk '$2 == "alsa-reader" { print $1 }' "$out/$name.threads")"
      schedstat >"$out/$name.before"
    fi
    [ "$trace_on" = 0 ] || { echo >"$tracing/trace"; echo 1 >"$tracing/tracing_on"; }
    s=$("$bin/sonvue_bench_usb_probe" --keys "$keys" --synth "$synth" --rate 1042 --count "$count" --drain 5000 \
          --latencies "$out/$name.lat" || true)
    [ "$trace_on" = 0 ] || { echo 0 >"$tracing/tracing_on"; cat "$tracing/trace" >"$out/$name.trace"; }
    line="$p round $round: $s"
    if [ -n "$pid" ]; then
      schedstat >"$out/$name.after"
      line+=$(awk -v n="$(field received "$s")" '
        FILENAME == ARGV[1] { role[$1] = $2; next }
        FILENAME == ARGV[2] { r0[$1] = $2; w0[$1] = $3; v0[$1] = $4; i0[$1] = $5; next }
        { r = ($1 in role) ? role[$1] : "other"
          run[r] += $2 - r0[$1]; wait[r] += $3 - w0[$1]; vol[r] += $4 - v0[$1]; inv[r] += $5 - i0[$1] }
        END { if (n <= 0) exit
              for (r in run) if (run[r] > 0)
                printf "; %s: cpu %.0f us, waited %.0f us, switches %.2f voluntary %.2f involuntary a message",
                       r, run[r] / 1000 / n, wait[r] / 1000 / n, vol[r] / n, inv[r] / n }' \
        "$out/$name.threads" "$out/$name.before" "$out/$name.after")
      kill "$pid"
      wait "$pid" || true
      pid=""
    else
      aconnect -d "Keys USB:0" "Synth USB:0"
    fi
    echo "$line" | tee -a "$out/sched_summary.txt"
  done
done
