#!/usr/bin/env bash
# End-to-end runs on the kernel's ALSA sequencer: the probe (alsa_probe.cpp) sends through a path
# and receives what comes out, for each path in turn, in the same run:
#   direct        the probe's ports subscribed straight to each other, as aconnect does (the floor)
#   midi-through  through the kernel's own pass-through client "Midi Through" (no user space)
#   program       the program (display off), its own ports "Sonvue In" and "Sonvue Out"
#   midish        Debian's midish in idle mode, routing its input device to its output device
#   qmidiroute    Debian's qmidiroute, passing everything to its first output (bench/peers_lib.sh)
# Then a lone 8 KiB SysEx through each path, from the ALSA test player (256-byte pieces, as the
# kernel's MIDI drivers send it) to the ALSA test listener: what arrives of it.
# The program's error boxes go to OUT/alsa_program_errors.txt (they say whether it reported a loss).
# Run where /dev/snd/seq opens, e.g. in the test VM:
#   scripts/alsa-vm.sh -C build --writable OUT bench/alsa_e2e.sh build/bench OUT
# SONVUE_BENCH_PROGRAM names another build of the program (default BIN/sonvue_bench_program).
# Appends "section,path,metric,value,unit" rows to OUT/alsa_results.csv. The VM emulates the CPU:
# compare paths by their ratios within one run, never by absolute times.
set -euo pipefail
bin=$1 out=$2
tools=${SONVUE_ALSA_TOOLS:-$bin/../tests/alsa}
csv=$out/alsa_results.csv
program=${SONVUE_BENCH_PROGRAM:-$bin/sonvue_bench_program}
errors=$out/alsa_program_errors.txt
: >"$errors"
paths=(direct midi-through program midish qmidiroute)
path_pid=""
probe_ports=()

echo "section,path,metric,value,unit" >"$csv"
. "$(dirname "$0")/bench_lib.sh"
. "$(dirname "$0")/peers_lib.sh"

start_path() {
  case "$1" in
    direct) probe_ports=(--direct) ;;
    midi-through) probe_ports=(--to "Midi Through:0" --from "Midi Through:0") ;;
    program)
      echo "-- $section" >>"$errors"
      QT_QPA_PLATFORM=offscreen "$program" --input "Sonvue In" --output "Sonvue Out" 2>>"$errors" &
      path_pid=$!
      probe_ports=(--to "$(port_addr "Sonvue In")" --from "$(port_addr "Sonvue Out")") ;;
    midish)
      # midish attaches to the probe's ports itself, so each probe run has its own midish.
      probe_ports=(--midish) ;;
    qmidiroute)
      start_qmidiroute
      path_pid=$qmidiroute_pid
      probe_ports=(--to qmidiroute:0 --from qmidiroute:1) ;;
  esac
}

stop_path() {
  if [ "$path_pid" = "$qmidiroute_pid" ]; then stop_qmidiroute; else stop_pid "$path_pid"; fi
  path_pid=""
}
trap stop_path EXIT

# probe ARGS...: runs the probe on the current path and prints its summary line.
probe() {
  if [ "${probe_ports[0]}" = --midish ]; then
    "$bin/sonvue_bench_alsa_probe" --wait-connected 30000 "$@" &
    local probe_pid=$!
    wait_client sonvue-probe-in >&2 && wait_client sonvue-probe-out >&2 || true
    start_midish sonvue-probe-out:0 sonvue-probe-in:0
    wait "$probe_pid" || true
    stop_midish
  else
    "$bin/sonvue_bench_alsa_probe" "${probe_ports[@]}" "$@" || true
  fi
}

latency_section 100 "${SONVUE_BENCH_LATENCY_COUNT:-1000}" alsa_latency

section=rate
echo "== highest loss-free rate (2 s at each rate)"
for p in "${paths[@]}"; do
  start_path "$p"
  best=0
  for r in 1000 2000 4000 8000 16000 32000 64000; do
    s=$(probe --rate "$r" --count $((r * 2)) --drain 5000)
    echo "rate $p $r/s: $s"
    if [ "$(field lost "$s")" != 0 ] || [ "$(field reordered "$s")" != 0 ] || [ -z "$(field lost "$s")" ]; then
      row rate "$p" first_lossy_rate "$r" messages/s
      row rate "$p" lost_at_first_lossy "$(field lost "$s")" messages
      break
    fi
    best=$r
  done
  row rate "$p" max_loss_free_rate "$best" messages/s
  # The reader learns of an overrun at its next read (within half a second); give the report
  # time to reach the screen before the program is stopped.
  [ "$p" = program ] && sleep 2
  stop_path
done
# Whether the program told of what it lost at its input during the rate runs.
row rate program input_loss_error_boxes \
  "$(sed -n '/^-- rate/,/^-- /p' "$errors" | grep -c 'lost at the input' || true)" boxes

section=sysex
echo "== a lone 8 KiB SysEx"
sysex_file=$out/alsa_sysex_8k.txt
awk 'BEGIN { printf "F0"; for (i = 1; i < 8191; i++) printf " %02X", (i * 7 + 3) % 128; print " F7" }' >"$sysex_file"
sent_hex=$(tr -d ' \n' <"$sysex_file")
for p in "${paths[@]}"; do
  start_path "$p"
  got=$out/alsa_sysex_$p.txt
  ready=$(mktemp -u "${TMPDIR:-/tmp}/ready.XXXXXX")
  listen_from=() play_to=()
  case "$p" in
    direct) play_to=(--connect sonvue-sx-in:0) ;;
    midi-through) listen_from=(--connect 14:0); play_to=(--connect 14:0) ;;
    program) listen_from=(--connect "$(port_addr "Sonvue Out")"); play_to=(--connect "$(port_addr "Sonvue In")") ;;
    qmidiroute) listen_from=(--connect qmidiroute:1); play_to=(--connect qmidiroute:0) ;;
  esac
  "$tools/sonvue_alsa_listener" --name sonvue-sx-in "${listen_from[@]}" --out "$got" --idle 3000 \
    --timeout 15000 --ready "$ready" 2>/dev/null &
  listener_pid=$!
  for _ in $(seq 200); do [ -e "$ready" ] && break; sleep 0.05; done
  if [ "$p" = midish ]; then
    "$tools/sonvue_alsa_player" --name sonvue-sx-out --wait-connect 20000 "$sysex_file" 2>/dev/null &
    player_pid=$!
    wait_client sonvue-sx-out
    start_midish sonvue-sx-out:0 sonvue-sx-in:0
  else
    "$tools/sonvue_alsa_player" --name sonvue-sx-out "${play_to[@]}" "$sysex_file" 2>/dev/null &
    player_pid=$!
  fi
  wait "$player_pid" || true
  wait "$listener_pid" || true
  stop_midish
  rm -f "$ready"
  got_hex=$(tr -d ' \n' <"$got" 2>/dev/null || true)
  messages=$(grep -c . "$got" 2>/dev/null || true)
  echo "sysex $p: $(( ${#got_hex} / 2 )) bytes in ${messages:-0} messages"
  row sysex "$p" bytes_delivered $(( ${#got_hex} / 2 )) bytes
  row sysex "$p" messages_delivered "${messages:-0}" messages
  row sysex "$p" identical "$([ "$got_hex" = "$sent_hex" ] && echo 1 || echo 0)" yes=1
  stop_path
done

finish_with_ratios max_loss_free_rate loss_free_rate_vs_direct
