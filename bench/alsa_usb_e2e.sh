#!/usr/bin/env bash
# End-to-end runs between USB MIDI devices on the kernel's ALSA sequencer: a keyboard "Keys USB"
# and a synth "Synth USB" (gadgets on emulated USB controllers, scripts/alsa-vm/usb-midi-device.sh),
# the probe (usb_probe.cpp) playing into the keyboard's own end and receiving at the synth's own
# end, through each path in turn:
#   direct   the kernel's own connection of the two hardware ports, as `aconnect` makes it (the floor)
#   program  the program (display off), the two devices picked in its dialog
# Measured: latency at 100 messages a second; the highest rate a path keeps up with (2 s at each
# rate: nothing lost or reordered, none more than half a second late; the keyboard's end holds a
# sender back instead of dropping, so a path too slow shows as lateness, not loss); the time a
# 64 KiB and a 1 MiB SysEx dump take, played at ten times DIN's pace and as fast as the keyboard's
# end takes them, against the synth port's own drain rate (bytes written into its raw MIDI device,
# which holds the writer back as its 4 KiB buffer fills). Last, at DIN's own rate (1,042 messages a
# second), lost messages and latency, first on the one CPU the VM keeps while devices are plugged
# in, then with the devices plugged in anew on two (SONVUE_USB_ALL_CPUS, usb-midi-device.sh).
# The program's error boxes go to OUT/usb_program_errors.txt (they say whether it reported a loss).
# Run where USB gadgets can be made, i.e. in the test VM:
#   scripts/alsa-vm.sh -C build --writable OUT bench/alsa_usb_e2e.sh build/bench OUT
# SONVUE_BENCH_USB_PARTS picks parts (default "latency rate sysex din"); SONVUE_BENCH_PROGRAM
# names another build of the program; SONVUE_BENCH_DIN_COUNT the messages per DIN run (5,000).
# Writes "section,path,metric,value,unit" rows to OUT/usb_results.csv. The VM emulates the CPU
# (and, but for the DIN runs on two, runs on one CPU while the devices are plugged in): compare
# the paths by their ratios within one run, never by absolute times.
set -euo pipefail
bin=$(cd "$1" && pwd) out=$2
root=$(cd "$(dirname "$0")/.." && pwd)
devices=$root/scripts/alsa-vm/usb-midi-device.sh
csv=$out/usb_results.csv
program=${SONVUE_BENCH_PROGRAM:-$bin/sonvue_bench_program}
parts=" ${SONVUE_BENCH_USB_PARTS:-latency rate sysex din} "
errors=$out/usb_program_errors.txt
: >"$errors"
paths=(direct program)
path_pid=""

echo "section,path,metric,value,unit" >"$csv"
. "$root/bench/bench_lib.sh"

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
    program)
      echo "-- $section" >>"$errors"
      QT_QPA_PLATFORM=offscreen "$program" --input "Keys USB:Keys USB MIDI 1" \
        --output "Synth USB:Synth USB MIDI 1" 2>>"$errors" &
      path_pid=$!
      ;;
  esac
  for _ in $(seq 300); do has_subscriber "Keys USB" && return 0; sleep 0.1; done
  echo "alsa_usb_e2e.sh: nothing reads Keys USB on path $1" >&2
  return 1
}

stop_path() {
  aconnect -d "Keys USB:0" "Synth USB:0" 2>/dev/null || true
  if [ -n "$path_pid" ]; then
    # The program learns of an input overrun at its next read: give the report time to show.
    sleep 2
    kill "$path_pid" 2>/dev/null || true
    wait "$path_pid" 2>/dev/null || true
    path_pid=""
  fi
}
trap 'stop_path; "$devices" remove "Keys USB" "Synth USB"' EXIT

probe() { "$bin/sonvue_bench_usb_probe" --keys "$keys" --synth "$synth" "$@" || true; }

# wanted PART: whether this run measures PART.
wanted() { [[ $parts == *" $1 "* ]]; }

wanted latency && latency_section 100 "${SONVUE_BENCH_LATENCY_COUNT:-1000}" usb_latency

if wanted rate; then
  section=rate
  echo "== highest rate kept up with (2 s at each rate; 3-byte messages, so 1,000/s is about DIN's pace)"
  for p in "${paths[@]}"; do
    start_path "$p"
    best=0
    for r in 250 500 1000 2000 4000 8000 16000 32000; do
      s=$(probe --rate "$r" --count $((r * 2)) --drain 5000)
      echo "rate $p $r/s: $s"
      if [ "$(field lost "$s")" != 0 ] || [ "$(field reordered "$s")" != 0 ] || [ "$(field overruns "$s")" != 0 ] ||
         awk -v late="$(field max_ms "$s")" 'BEGIN { exit !(late > 500) }'; then
        row rate "$p" first_rate_not_kept_up "$r" messages/s
        row rate "$p" lost_there "$(field lost "$s")" messages
        row rate "$p" p50_ms_there "$(field p50_ms "$s")" ms
        break
      fi
      best=$r
    done
    row rate "$p" max_kept_up_rate "$best" messages/s
    stop_path
  done
  row rate program error_boxes "$(sed -n '/^-- rate/,/^-- [^r]/p' "$errors" | grep -c 'error box' || true)" boxes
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
  for pace in 31250 0; do
    name=$([ "$pace" = 0 ] && echo full || echo "$pace")
    for size in 65536 1048576; do
      for p in "${paths[@]}"; do
        start_path "$p"
        s=$(probe --sysex "$size" --byte-rate "$pace" --drain 15000)
        echo "sysex $size at $name $p: $s"
        row sysex "$p" "bytes_delivered_${size}_at_$name" "$(field received "$s")" bytes
        row sysex "$p" "identical_${size}_at_$name" "$(field identical "$s")" yes=1
        row sysex "$p" "play_s_${size}_at_$name" "$(field play_s "$s")" s
        row sysex "$p" "arrived_s_${size}_at_$name" "$(field arrived_s "$s")" s
        stop_path
      done
    done
  done
  for size in 65536 1048576; do
    row sysex synth-port "drain_s_$size" "$(awk -v b="$size" -v r="$drain_rate" 'BEGIN { printf "%.2f", b / r }')" s
  done
  row sysex program error_boxes "$(sed -n '/^-- sysex/,$p' "$errors" | grep -c 'error box' || true)" boxes
fi

# din_run SECTION: DIN's rate through both paths: what was lost, p50 and p99, and the program's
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
    stop_path
  done
  awk -F, -v s="$section" '$1 == s && $3 == "p50_ms" { p50[$2] = $4 }
    END { if (p50["direct"] > 0) printf "%s,program,p50_vs_direct,%.2f,x\n", s, p50["program"] / p50["direct"] }' "$csv" >>"$csv"
}

if wanted din; then
  echo "== DIN's rate, 1,042 messages a second, on one CPU and on two"
  din_run din-1cpu
  "$devices" unplug "Keys USB" "Synth USB"
  nodes=$(SONVUE_USB_ALL_CPUS=1 "$devices" plug "Keys USB" "Synth USB")
  { read -r keys; read -r synth; } <<<"$nodes"
  din_run din-2cpu
fi

finish_with_ratios max_kept_up_rate kept_up_rate_vs_direct
