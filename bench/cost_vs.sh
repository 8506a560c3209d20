#!/usr/bin/env bash
# What each forwarded message costs on JACK, two builds of the program side by side: in each
# round the cost part of jack_e2e.sh for the baseline and then for each display mode, the before
# build's program and the after build's in turn, each on a private server with the same settings
# (256 frames, 48 kHz), so that both meet the same machine load as nearly as can be.
#
#   bench/cost_vs.sh BEFORE_BIN AFTER_BIN OUT
#
# BEFORE_BIN and AFTER_BIN are two build-bench/bench folders (sonvue_bench_program in each); the
# probe and the baseline come from AFTER_BIN. Writes OUT/baseline, OUT/before and OUT/after
# (results.csv and the raw counts of each) and OUT/side_by_side.csv: every cost row of both
# builds next to each other (the median of the rounds; the baseline's in both columns), and each
# build's CPU per message against the baseline's. Loads and passes as jack_e2e.sh cost takes
# them (SONVUE_BENCH_COST_* and SONVUE_BENCH_FLOOD_*).
# SONVUE_BENCH_COST_ROUNDS sets the rounds (default 3, about 16 minutes in all: one build
# measured twice in a row here gave 1.7 and 2.7 µs a message in the flood, and the baseline
# 0.18 to 0.29 µs from one round to the next).
#
# The ALSA parts take the program's path the same way, one build per VM run (absolute paths;
# the output folder must exist):
#   scripts/alsa-vm.sh -C build-bench --writable OUT/alsa-before \
#     --env SONVUE_BENCH_PROGRAM=BEFORE_BIN/sonvue_bench_program \
#     "$PWD/bench/alsa_cost.sh" "$PWD/build-bench/bench" OUT/alsa-before
# then the same with AFTER_BIN into OUT/alsa-after; alike for bench/alsa_usb_e2e.sh (see
# bench/README.md "Cost per message").
set -euo pipefail
[ $# -eq 3 ] || { sed -n '7p' "$0" | sed 's/^# *//' >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
before=$(cd "$1" && pwd) after=$(cd "$2" && pwd)
out=$(mkdir -p "$3" && cd "$3" && pwd)
jackd_next_to=$here/../tests/jack/private_jackd.sh

for build in baseline before after; do
  mkdir -p "$out/$build"
  echo "section,path,metric,value,unit" >"$out/$build/results.csv"
done
{ echo "before: $before"; echo "after: $after"; echo "date: $(date -u +%FT%TZ)"; echo "uptime at start: $(uptime)"; } >"$out/runs.txt"

# cost BUILD PATH: one path's cost part, the program from BUILD's folder.
cost() {
  local dir=$after
  [ "$1" = before ] && dir=$before
  echo "== $1: $2 ($(uptime | sed 's/.*load/load/'))" | tee -a "$out/runs.txt"
  SONVUE_BENCH_PROGRAM=$dir/sonvue_bench_program SONVUE_BENCH_COST_PATHS=$2 \
    "$jackd_next_to" --period 256 "$here/jack_e2e.sh" cost "$after" "$out/$1"
}

for _ in $(seq "${SONVUE_BENCH_COST_ROUNDS:-3}"); do
  cost baseline baseline
  for p in display-off display-on; do
    cost before "$p"
    cost after "$p"
  done
done

# The rows of both builds side by side (the median where rounds repeat a row: one slow round in
# a shared machine moves it least), then each build's CPU per message in the flood and at the
# steady rate as a multiple of the baseline's.
awk -F, '
  FNR == 1 { build = FILENAME; sub(/\/results.csv$/, "", build); sub(/.*\//, "", build); next }
  { key = $1 "," $2 "," $3; if (!(key in unit)) order[++n] = key; unit[key] = $5
    values[build, key, ++count[build, key]] = $4 }
  function median(b, k,    c, i, j, v, sorted) {
    c = count[b, k]
    if (!c) return ""
    for (i = 1; i <= c; i++) {
      v = values[b, k, i] + 0
      for (j = i; j > 1 && sorted[j - 1] > v; j--) sorted[j] = sorted[j - 1]
      sorted[j] = v
    }
    return c % 2 ? sorted[(c + 1) / 2] : (sorted[c / 2] + sorted[c / 2 + 1]) / 2
  }
  END {
    print "section,path,metric,before,after,unit"
    for (i = 1; i <= n; i++) {
      k = order[i]; split(k, f, ",")
      if (f[2] == "baseline") printf "%s,%s,%s,%s\n", k, median("baseline", k), median("baseline", k), unit[k]
      else printf "%s,%s,%s,%s\n", k, median("before", k), median("after", k), unit[k]
    }
    split("cost-steady cost-flood", secs, " ")
    for (j = 1; j <= 2; j++) for (m = 1; m <= 2; m++) {
      path = m == 1 ? "display-off" : "display-on"
      base = median("baseline", secs[j] ",baseline,cpu_us_per_msg")
      b = median("before", secs[j] "," path ",cpu_us_per_msg"); a = median("after", secs[j] "," path ",cpu_us_per_msg")
      if (base > 0 && b != "" && a != "")
        printf "%s,%s,cpu_per_msg_vs_baseline,%.2f,%.2f,x\n", secs[j], path, b / base, a / base
    }
  }' "$out/baseline/results.csv" "$out/before/results.csv" "$out/after/results.csv" >"$out/side_by_side.csv"
column -s, -t "$out/side_by_side.csv"
