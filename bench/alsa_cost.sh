#!/usr/bin/env bash
# What each forwarded message costs the program on the kernel's ALSA sequencer, display off and
# on: its own ports "Sonvue In" / "Sonvue Out" fed by alsa_probe, at a steady rate and in a
# flood; per thread role (UI, ALSA reader, output sender) CPU time and context switches per
# message that arrived, then system calls by name under strace (and perf stat's counts where
# perf works). The same measures as jack_e2e.sh cost (bench/cost_lib.sh).
# Run where /dev/snd/seq opens, e.g. in the test VM:
#   scripts/alsa-vm.sh -C build-bench --writable OUT $PWD/bench/alsa_cost.sh build-bench/bench OUT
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

start_path() {
  local display=()
  [ "$1" = display-on ] && display=(--display)
  QT_QPA_PLATFORM=offscreen "$program" --input "Sonvue In" --output "Sonvue Out" "${display[@]}" \
    2>>"$out/alsa_cost_program_$1.err" &
  path_pid=$!
  probe_ports=(--to "$(port_addr "Sonvue In")" --from "$(port_addr "Sonvue Out")")
}

stop_path() {
  if [ -n "$path_pid" ]; then
    kill "$path_pid" 2>/dev/null || true
    wait "$path_pid" 2>/dev/null || true
    path_pid=""
  fi
}
trap 'stop_tracer; stop_path' EXIT

probe() { "$bin/sonvue_bench_alsa_probe" "${probe_ports[@]}" "$@" || true; }

read -r -a run_paths <<<"${SONVUE_BENCH_COST_PATHS:-display-off display-on}"
for load in "steady ${SONVUE_BENCH_COST_RATE:-1000} ${SONVUE_BENCH_COST_COUNT:-3000}" \
            "flood ${SONVUE_BENCH_FLOOD_RATE:-16000} ${SONVUE_BENCH_FLOOD_COUNT:-32000}"; do
  set -- $load
  for p in "${run_paths[@]}"; do cost_run "alsa-cost-$1" "$p" "$2" "$3"; done
done
column -s, -t "$csv"
