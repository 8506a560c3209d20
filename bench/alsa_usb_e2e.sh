#!/usr/bin/env bash
# End-to-end runs between USB MIDI devices on the kernel's ALSA sequencer: a keyboard "Keys USB"
# and a synth "Synth USB" (gadgets on emulated USB controllers, scripts/alsa-vm/usb-midi-device.sh),
# the probe (usb_probe.cpp) playing into the keyboard's own end and receiving at the synth's own
# end, through each path in turn, each in the program's place:
#   direct       the kernel's own connection of the two hardware ports, as `aconnect` makes it
#                (the floor)
#   qmidiroute   Debian's qmidiroute, passing everything to its first output, its event log on as
#                it starts; qmidiroute-log-off the same with the log turned off in its window
#   midish       Debian's midish in idle mode, a filter passing every channel as it is
#                (bench/peers_lib.sh says how each peer is set up, and why)
#   display-off  the program, the two devices picked in its dialog
#   display-on   the same with "Display Midi Input?" checked
# Each path is first tried: 320 messages on all 16 channels at 100 a second, then a 1 KiB SysEx; a
# path that does not pass all the messages is reported and not measured (a peer set up wrong
# passes nothing), one that does not pass the SysEx is measured all the same. A path whose process
# ends by itself (a peer that crashed) is reported, and measured no further in that part.
# Measured: latency p50 / p99 and loss at 100 to 4,000 messages a second and in a flood (written as
# fast as the keyboard's end takes them; latency then runs from each message's write); the time a
# 64 KiB SysEx dump takes, played at ten times DIN's pace and as fast as the keyboard's end takes
# it, against the synth port's own drain rate (bytes written into its raw MIDI device, which holds
# the writer back as its 4 KiB buffer fills). Last, at DIN's own rate (1,042 messages a second),
# lost messages and latency, first on the one CPU the VM keeps while devices are plugged in, then
# with the devices plugged in anew on two (SONVUE_USB_ALL_CPUS, usb-midi-device.sh).
# The program's error boxes go to OUT/usb_program_errors.txt (they say whether it reported a loss).
# Run where USB gadgets can be made, i.e. in the test VM, after bench/install_peers.sh on the host:
#   scripts/alsa-vm.sh -C build --writable OUT bench/alsa_usb_e2e.sh build/bench OUT
# SONVUE_BENCH_USB_PARTS picks parts (default "latency sysex din"), SONVUE_BENCH_USB_PATHS paths
# (default all six), SONVUE_BENCH_USB_RATES the latency part's rates ("flood" for the flood;
# default "100 500 1000 2000 4000 flood"; SONVUE_BENCH_USB_FLOOD_COUNT the flood's messages, 20,000),
# SONVUE_BENCH_USB_SYSEX_SIZES the dumps' sizes (65536);
# SONVUE_BENCH_PROGRAM names another build of the program; SONVUE_BENCH_DIN_COUNT the messages
# per DIN run (5,000). Writes "section,path,metric,value,unit" rows to OUT/usb_results.csv, and
# OUT/usb_latency_by_rate.txt for bench/usb_latency_chart.gp. The VM emulates the CPU (and, but
# for the DIN runs on two, runs on one CPU while the devices are plugged in): compare the paths
# by their ratios within one run, never by absolute times.
set -euo pipefail
bin=$(cd "$1" && pwd) out=$(cd "$2" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
devices=$root/scripts/alsa-vm/usb-midi-device.sh
csv=$out/usb_results.csv
program=${SONVUE_BENCH_PROGRAM:-$bin/sonvue_bench_program}
parts=" ${SONVUE_BENCH_USB_PARTS:-latency sysex din} "
read -r -a paths <<<"${SONVUE_BENCH_USB_PATHS:-direct qmidiroute qmidiroute-log-off midish display-off display-on}"
read -r -a rates <<<"${SONVUE_BENCH_USB_RATES:-100 500 1000 2000 4000 flood}"
read -r -a sysex_sizes <<<"${SONVUE_BENCH_USB_SYSEX_SIZES:-65536}"
errors=$out/usb_program_errors.txt
: >"$errors"
path_pid=""

echo "section,path,metric,value,unit" >"$csv"
. "$root/scripts/lib.sh"
. "$root/bench/bench_lib.sh"
. "$root/bench/peers_lib.sh"

# Their own ends' raw MIDI nodes, a line each. (No process substitution: the VM has no /dev/fd.)
nodes=$("$devices" plug "Keys USB" "Synth USB")
{ read -r keys; read -r synth; } <<<"$nodes"

# Whether the client named $1 has a subscriber, as `aconnect -l` shows.
has_subscriber() {
  aconnect -l | awk -v want="'$1'" '/^client / { inside = index($0, want) > 0 } inside && /Connecting To:/ { found = 1 }
                                      END { exit !found }'
}

start_path() {
  case "$1" in
    direct) aconnect "Keys USB:0" "Synth USB:0" ;;
    qmidiroute | qmidiroute-log-off)
      start_qmidiroute "${1#qmidiroute-}"
      path_pid=$qmidiroute_pid
      aconnect "Keys USB:0" qmidiroute:0
      aconnect qmidiroute:1 "Synth USB:0"
      ;;
    midish)
      start_midish "Keys USB:0" "Synth USB:0"
      path_pid=$midish_pid
      ;;
    display-off | display-on)
      local display=()
      [ "$1" = display-on ] && display=(--display)
      echo "-- $section $1" >>"$errors"
      QT_QPA_PLATFORM=offscreen "$program" --input "Keys USB:Keys USB MIDI 1" \
        --output "Synth USB:Synth USB MIDI 1" "${display[@]}" 2>>"$errors" &
      path_pid=$!
      ;;
  esac
  for _ in $(seq 300); do has_subscriber "Keys USB" && return 0; sleep 0.1; done
  echo "alsa_usb_e2e.sh: nothing reads Keys USB on path $1" >&2
  return 1
}

stop_path() {
  aconnect -d "Keys USB:0" "Synth USB:0" 2>/dev/null || true
  case "$path_pid" in
    "") ;;
    "$midish_pid") stop_midish ;;
    "$qmidiroute_pid") stop_qmidiroute ;;
    *)
      # The program learns of an input overrun at its next read: give the report time to show.
      sleep 2
      stop_pid "$path_pid"
      ;;
  esac
  path_pid=""
}
trap 'stop_path; "$devices" remove "Keys USB" "Synth USB"' EXIT

# A path that stops reading the keyboard (a peer that crashed) can hold the probe's writes back
# for good: a run is stopped a minute after its last message was due (a dump: after two minutes).
probe() {
  local limit=120 args=" $* "
  [[ $args == *" --rate "* ]] && limit=$(awk -v a="$args" 'BEGIN { split(a, w, " ")
    for (i in w) { if (w[i] == "--rate") r = w[i + 1]; if (w[i] == "--count") c = w[i + 1] }
    printf "%d", c / r + 60 }')
  timeout "$limit" "$bin/sonvue_bench_usb_probe" --keys "$keys" --synth "$synth" "$@" || true
}

# still_running PATH: false, with a row, when the path's process has ended by itself.
still_running() {
  [ -z "$path_pid" ] || kill -0 "$path_pid" 2>/dev/null && return 0
  echo "alsa_usb_e2e.sh: $1 ended by itself during $section" >&2
  row "$section" "$1" ended_by_itself 1 yes=1
  return 1
}

# error_boxes SECTION: how many error boxes the program showed in that section's runs.
error_boxes() { awk -v s="$1" '/^-- / { inside = $2 == s } inside && /^error box/ { n++ } END { print n + 0 }' "$errors"; }

# wanted PART: whether this run measures PART.
wanted() { [[ $parts == *" $1 "* ]]; }

# passes PATH: tries the started path as a user would before relying on it: 320 messages, 20 on
# each channel, at 100 a second, then a 1 KiB SysEx. Rows of both; true if every message came.
passes() {
  local s x
  s=$(probe --rate 100 --count 320 --drain 3000)
  x=$(probe --sysex 1024 --drain 3000)
  echo "check $1: $s; sysex: $x"
  row check "$1" messages_passed "$(field received "$s")" of_320
  row check "$1" sysex_1k_identical "$(field identical "$x")" yes=1
  still_running "$1" && [ "$(field received "$s")" = 320 ] && [ "$(field reordered "$s")" = 0 ]
}

# Paths that passed their check, and the sections their rows are in.
measured=()
if wanted latency || wanted sysex; then
  section=check
  echo "== each path tried first: 320 messages on 16 channels, a 1 KiB SysEx"
  for p in "${paths[@]}"; do
    start_path "$p"
    if passes "$p"; then measured+=("$p"); else echo "alsa_usb_e2e.sh: $p does not pass everything; not measured" >&2; fi
    stop_path
  done
fi

if wanted latency; then
  section=latency
  echo "== latency and loss at ${rates[*]} messages a second"
  chart=$out/usb_latency_by_rate.txt
  echo "# path place rate p50_ms p99_ms lost sent still_running" >"$chart"
  for p in "${measured[@]}"; do
    start_path "$p"
    place=0
    for r in "${rates[@]}"; do
      place=$((place + 1))
      if [ "$r" = flood ]; then
        s=$(probe --rate 1000000 --count "${SONVUE_BENCH_USB_FLOOD_COUNT:-20000}" --latencies "$out/usb_latency_flood_$p.txt")
      else
        # About 3 s at each rate, 500 messages at least.
        s=$(probe --rate "$r" --count $((r * 3 > 500 ? r * 3 : 500)) --latencies "$out/usb_latency_${r}_$p.txt")
      fi
      echo "latency $p $r: $s"
      for m in sent lost reordered overruns; do row "latency-$r" "$p" "$m" "$(field "$m" "$s")" messages; done
      for m in p50_ms p99_ms max_ms; do row "latency-$r" "$p" "$m" "$(field "$m" "$s")" ms; done
      running=1
      still_running "$p" || running=0
      # A run cut short has no result: NaN, which the chart leaves out.
      line="$p $place $r"
      for m in p50_ms p99_ms lost sent; do v=$(field "$m" "$s"); line+=" ${v:-NaN}"; done
      echo "$line $running" >>"$chart"
      [ "$running" = 1 ] || break
    done
    stop_path
  done
  row latency program error_boxes "$(error_boxes latency)" boxes
fi

if wanted sysex; then
  section=drain
  echo "== the synth port's drain rate: 256 KiB written into its raw MIDI device"
  host_card=$(awk '/ - Synth USB$/ { print $1; exit }' /proc/asound/cards)
  drain_file=$out/usb_drain_dump.txt
  awk 'BEGIN { printf "F0"; for (i = 1; i < 262143; i++) printf " %02X", (i * 31 + 7) % 128; print " F7" }' >"$drain_file"
  ready=$(mktemp -u "${TMPDIR:-/tmp}/ready.XXXXXX")
  "$bin/../tests/alsa/sonvue_alsa_listener" --rawmidi "$synth" --out "$out/usb_drain_received.txt" --idle 3000 \
    --timeout 120000 --ready "$ready" 2>/dev/null &
  listener_pid=$!
  for _ in $(seq 200); do [ -e "$ready" ] && break; sleep 0.05; done
  start_ns=$(date +%s%N)
  "$bin/../tests/alsa/sonvue_alsa_player" --rawmidi "/dev/snd/midiC${host_card}D0" "$drain_file" 2>/dev/null
  drain_ms=$(( ($(date +%s%N) - start_ns) / 1000000 ))
  wait "$listener_pid" || true
  rm -f "$ready" "$drain_file"
  drain_rate=$(( 262144 * 1000 / (drain_ms > 0 ? drain_ms : 1) ))
  echo "drain: 262144 bytes in $drain_ms ms: $drain_rate bytes/s"
  row drain synth-port bytes_per_s "$drain_rate" bytes/s

  section=sysex
  echo "== SysEx dumps at ten times DIN's pace (31,250 bytes/s) and as fast as the keyboard's end takes them"
  for p in "${measured[@]}"; do
    start_path "$p"
    for pace in 31250 0; do
      name=$([ "$pace" = 0 ] && echo full || echo "$pace")
      for size in "${sysex_sizes[@]}"; do
        s=$(probe --sysex "$size" --byte-rate "$pace" --drain 15000)
        echo "sysex $size at $name $p: $s"
        row sysex "$p" "bytes_delivered_${size}_at_$name" "$(field received "$s")" bytes
        row sysex "$p" "identical_${size}_at_$name" "$(field identical "$s")" yes=1
        row sysex "$p" "play_s_${size}_at_$name" "$(field play_s "$s")" s
        row sysex "$p" "arrived_s_${size}_at_$name" "$(field arrived_s "$s")" s
        still_running "$p" || break 2
      done
    done
    stop_path
  done
  for size in "${sysex_sizes[@]}"; do
    row sysex synth-port "drain_s_$size" "$(awk -v b="$size" -v r="$drain_rate" 'BEGIN { printf "%.2f", b / r }')" s
  done
  row sysex program error_boxes "$(error_boxes sysex)" boxes
fi

# din_run SECTION: DIN's rate through every path: what was lost, p50 and p99, and each path's
# p50 as a multiple of the direct connection's.
din_run() {
  local p s
  section=$1
  row "$section" machine cpus_online "$(nproc)" cpus
  for p in "${paths[@]}"; do
    start_path "$p"
    s=$(probe --rate 1042 --count "${SONVUE_BENCH_DIN_COUNT:-5000}" --drain 5000 --latencies "$out/usb_${section}_$p.txt")
    echo "$section $p: $s"
    for m in lost reordered overruns; do row "$section" "$p" "$m" "$(field "$m" "$s")" messages; done
    for m in p50_ms p99_ms max_ms; do row "$section" "$p" "$m" "$(field "$m" "$s")" ms; done
    still_running "$p" || true
    stop_path
  done
  row "$section" program error_boxes "$(error_boxes "$section")" boxes
  awk -F, -v s="$section" '$1 == s && $3 == "p50_ms" { p50[$2] = $4 }
    END { for (p in p50) if (p != "direct" && p50["direct"] > 0) printf "%s,%s,p50_vs_direct,%.2f,x\n", s, p, p50[p] / p50["direct"] }' \
    "$csv" >>"$csv"
}

if wanted din; then
  echo "== DIN's rate, 1,042 messages a second, on one CPU and on two"
  din_run din-1cpu
  "$devices" unplug "Keys USB" "Synth USB"
  nodes=$(SONVUE_USB_ALL_CPUS=1 "$devices" plug "Keys USB" "Synth USB")
  { read -r keys; read -r synth; } <<<"$nodes"
  din_run din-2cpu
fi

column -s, -t "$csv"
