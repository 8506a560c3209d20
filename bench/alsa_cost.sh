#!/usr/bin/env bash
# What each forwarded message costs the program on the kernel's ALSA sequencer, display off and
# on, and each tool a user would pick instead in its place: the program's own ports "Sonvue In" /
# "Sonvue Out", qmidiroute's and midish's (set up to pass everything, bench/peers_lib.sh) fed by
# alsa_probe, at a steady rate and in a flood; per thread role (UI, ALSA reader, output sender; a
# peer's main thread counts as its UI thread) CPU time and context switches per message that
# arrived, then system calls by name under strace (and perf stat's counts where perf works). The
# same measures as jack_e2e.sh cost (bench/cost_lib.sh). The direct connection (no process) gives
# its loss and p99 alone.
# Run where /dev/snd/seq opens, e.g. in the test VM:
#   scripts/alsa-vm.sh -C build-bench --writable OUT $PWD/bench/alsa_cost.sh build-bench/bench OUT
# (after bench/install_peers.sh on the host). SONVUE_BENCH_COST_PATHS picks the paths (default
# "direct qmidiroute qmidiroute-log-off midish display-off display-on").
# Writes "section,path,metric,value,unit" rows to OUT/alsa_cost_results.csv. The VM emulates its
# CPU: compare display off with on, and one build with another, within one run only.
# Loads: SONVUE_BENCH_COST_RATE / _COUNT (default 1,000 a second, 3,000 messages) and
# SONVUE_BENCH_FLOOD_RATE / _COUNT (default 16,000 a second, 32,000 messages: below the rate at
# which the program lost messages in the VM). SONVUE_BENCH_PROGRAM: another build of the program.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../scripts/lib.sh"
bin=$(cd "$1" && pwd) out=$(cd "$2" && pwd)
csv=$out/alsa_cost_results.csv
program=${SONVUE_BENCH_PROGRAM:-$bin/sonvue_bench_program}
path_pid=""
probe_ports=()

if ! alsa_sequencer_usable; then
  echo "alsa_cost.sh: no ALSA sequencer here (/dev/snd/seq); run it through scripts/alsa-vm.sh" >&2
  exit 0
fi
echo "section,path,metric,value,unit" >"$csv"
. "$here/bench_lib.sh"
. "$here/cost_lib.sh"
. "$here/peers_lib.sh"

start_path() {
  case "$1" in
    qmidiroute | qmidiroute-log-off)
      start_qmidiroute "${1#qmidiroute-}"
      path_pid=$qmidiroute_pid
      probe_ports=(--to qmidiroute:0 --from qmidiroute:1)
      ;;
    midish)
      # midish attaches to the probe's ports, which only exist once the probe runs (probe()).
      start_midish_waiting
      path_pid=$midish_pid
      probe_ports=(--midish)
      ;;
    display-off | display-on)
      local display=()
      [ "$1" = display-on ] && display=(--display)
      QT_QPA_PLATFORM=offscreen "$program" --input "Sonvue In" --output "Sonvue Out" "${display[@]}" \
        2>>"$out/alsa_cost_program_$1.err" &
      path_pid=$!
      probe_ports=(--to "$(port_addr "Sonvue In")" --from "$(port_addr "Sonvue Out")")
      ;;
  esac
}

stop_path() {
  case "$path_pid" in
    "$midish_pid") stop_midish ;;
    "$qmidiroute_pid") stop_qmidiroute ;;
    *) stop_pid "$path_pid" ;;
  esac
  path_pid=""
}
trap 'stop_tracer; stop_path' EXIT

probe() {
  if [ "${probe_ports[0]}" = --midish ]; then
    "$bin/sonvue_bench_alsa_probe" --wait-connected 30000 "$@" &
    local probe_pid=$!
    wait_client sonvue-probe-in >&2 && wait_client sonvue-probe-out >&2 || true
    connect_midish sonvue-probe-out:0 sonvue-probe-in:0
    wait "$probe_pid" || true
  else
    "$bin/sonvue_bench_alsa_probe" "${probe_ports[@]}" "$@" || true
  fi
}

# direct_run SECTION RATE COUNT: the probe's ports subscribed to each other, no process between:
# what arrived and its p99 (the floor for the paths' latency and loss).
direct_run() {
  local s
  s=$("$bin/sonvue_bench_alsa_probe" --direct --rate "$2" --count "$3" --drain 60000 || true)
  echo "$1 direct: $s"
  row "$1" direct messages_received "$(field received "$s")" messages
  for m in lost reordered; do row "$1" direct "$m" "$(field "$m" "$s")" messages; done
  row "$1" direct p99_ms "$(field p99_ms "$s")" ms
}

read -r -a run_paths <<<"${SONVUE_BENCH_COST_PATHS:-direct qmidiroute qmidiroute-log-off midish display-off display-on}"
for load in "steady ${SONVUE_BENCH_COST_RATE:-1000} ${SONVUE_BENCH_COST_COUNT:-3000}" \
            "flood ${SONVUE_BENCH_FLOOD_RATE:-16000} ${SONVUE_BENCH_FLOOD_COUNT:-32000}"; do
  set -- $load
  for p in "${run_paths[@]}"; do
    if [ "$p" = direct ]; then direct_run "alsa-cost-$1" "$2" "$3"; else cost_run "alsa-cost-$1" "$p" "$2" "$3"; fi
  done
done
column -s, -t "$csv"
