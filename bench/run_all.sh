#!/usr/bin/env bash
# Builds and runs every benchmark, writes OUT/results.csv and draws OUT/latency.png.
# OUT defaults to bench/results; the build goes to build-bench (SONVUE_BENCH_BUILD_DIR).
#
#   bench/run_all.sh [OUT]
#
# In process (Google Benchmark): the message path alone, and inside the real main window with
# display off and on; one display line at 1,000 lines and at the display's maximum.
# End to end, each on a private dummy JACK server: latency at 256 and 1,024 frames (5.3 and
# 21.3 ms periods), also with one client feeding and recording the path (a loop), the highest
# steady rate at 4096 frames (the dummy driver loses MIDI events on xruns at small periods), the
# program's peak memory and its idle CPU use. On the kernel's ALSA sequencer
# (bench/alsa_e2e.sh): latency and the highest loss-free rate against a direct connection, the
# kernel's Midi Through, midish and qmidiroute, into OUT/alsa_results.csv.
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
build=${SONVUE_BENCH_BUILD_DIR:-$root/build-bench}
out=$(mkdir -p "${1:-$root/bench/results}" && cd "${1:-$root/bench/results}" && pwd)
bin=$build/bench
jackd_next_to="$root/tests/jack/private_jackd.sh"

"$root/scripts/install-deps.sh"
"$root/bench/install_peers.sh"
cmake_configure "$build" Release -DSONVUE_BUILD_BENCH=ON
cmake_build "$build" sonvue_bench_message_path sonvue_bench_jack_probe \
  sonvue_bench_passthrough sonvue_bench_program sonvue_bench_alsa_probe sonvue_bench_idle_client \
  sonvue_alsa_player sonvue_alsa_listener

echo "section,path,metric,value,unit" >"$out/results.csv"
{
  echo "date: $(date -u +%FT%TZ)"
  echo "cpu: $(nproc) x $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1)"
  echo "memory: $(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)"
  echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "kernel: $(uname -r); Qt $(pkg-config --modversion Qt6Core 2>/dev/null || echo '?');" \
       "RtMidi $(pkg-config --modversion rtmidi); jackd2 $(dpkg-query -W -f='${Version}' jackd2)"
} >"$out/machine.txt"

echo "== in process"
QT_QPA_PLATFORM=offscreen "$bin/sonvue_bench_message_path" --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$out/message_path.csv" --benchmark_out_format=csv 2>/dev/null
# Medians: messages per second for the throughput runs, microseconds per line for the display.
awk -F, '/_median"/ {
  name = $1; gsub(/"/, "", name); sub(/_median$/, "", name); sub(/\/real_time$/, "", name)
  if ($7 != "") printf "in-process,%s,messages_per_s,%.0f,messages/s\n", name, $7
  else printf "in-process,%s,time_per_line,%.2f,%s\n", name, $3, $5
}' "$out/message_path.csv" >>"$out/results.csv"

echo "== end to end: latency"
for frames in 256 1024; do
  "$jackd_next_to" --period "$frames" "$root/bench/jack_e2e.sh" latency "$bin" "$out"
  "$jackd_next_to" --period "$frames" "$root/bench/jack_e2e.sh" loop "$bin" "$out"
done
echo "== end to end: highest steady rate"
"$jackd_next_to" --period 4096 "$root/bench/jack_e2e.sh" rate "$bin" "$out"
echo "== memory"
"$jackd_next_to" --period 4096 "$root/bench/jack_e2e.sh" memory "$bin" "$out"
echo "== idle CPU"
"$jackd_next_to" --period 256 "$root/bench/jack_e2e.sh" idle "$bin" "$out"

echo "== ALSA sequencer: latency and highest loss-free rate (in the test VM without /dev/snd/seq)"
"$root/scripts/alsa-vm.sh" -C "$build" --writable "$out" "$root/bench/alsa_e2e.sh" "$bin" "$out"

gnuplot -e "dir='$out'" "$root/bench/latency_chart.gp"
echo "== results: $out/results.csv, chart: $out/latency.png"
column -s, -t "$out/results.csv"
