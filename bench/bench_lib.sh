# What the end-to-end benchmark scripts share; they source it after setting $csv, the results file
# of "section,path,metric,value,unit" rows.

# row SECTION PATH METRIC VALUE UNIT: one result row.
row() { echo "$1,$2,$3,$4,$5" >>"$csv"; }

# field NAME LINE: the value of NAME=... in a probe's summary line.
field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$2"; }

# The client:port of the first sequencer port whose name starts with $1.
port_addr() {
  for _ in $(seq 200); do
    local addr
    addr=$(aconnect -l | awk -v want="$1" '
      /^client [0-9]+:/ { client = $2; sub(":", "", client) }
      /^ +[0-9]+ '\''/ { name = $0; sub(/^ +[0-9]+ '\''/, "", name)
                         if (index(name, want) == 1) { print client ":" $1; exit } }')
    if [ -n "$addr" ]; then echo "$addr"; return 0; fi
    sleep 0.05
  done
  echo "no sequencer port $1" >&2
  return 1
}

# latency_rows PATH LINE: the rows of a latency run: its percentiles, what it lost and, where the
# probe tells it, JACK's period.
latency_rows() {
  local m
  for m in p50 p99 max; do row latency "$1" "${m}_ms" "$(field "${m}_ms" "$2")" ms; done
  row latency "$1" lost "$(field lost "$2")" messages
  if [ -n "$(field period_ms "$2")" ]; then row latency "$1" period_ms "$(field period_ms "$2")" ms; fi
}

# latency_section RATE COUNT FILE_PREFIX: the latency of every path in $paths at RATE messages a
# second, through the script's own start_path, probe and stop_path; each run's latencies go to
# OUT/FILE_PREFIX_PATH.txt.
latency_section() {
  local p s
  section=latency
  echo "== latency: $1 messages a second"
  for p in "${paths[@]}"; do
    start_path "$p"
    s=$(probe --rate "$1" --count "$2" --latencies "$out/${3}_$p.txt")
    echo "latency $p: $s"
    latency_rows "$p" "$s"
    stop_path
  done
}

# finish_with_ratios RATE_METRIC RATE_RATIO: appends every path's ratios to the direct connection,
# the floor (the p50 latency, and the rate rows named RATE_METRIC as RATE_RATIO), and prints the
# table.
finish_with_ratios() {
  awk -F, -v rate_metric="$1" -v rate_ratio="$2" '
    $1 == "latency" && $3 == "p50_ms" { p50[$2] = $4 }
    $1 == "rate" && $3 == rate_metric { rate[$2] = $4 }
    END {
      for (p in p50) if (p != "direct" && p50["direct"] > 0)
        printf "ratio,%s,p50_latency_vs_direct,%.2f,x\n", p, p50[p] / p50["direct"]
      for (p in rate) if (p != "direct" && rate["direct"] > 0)
        printf "ratio,%s,%s,%.3f,x\n", p, rate_ratio, rate[p] / rate["direct"]
    }' "$csv" >>"$csv.ratios"
  cat "$csv.ratios" >>"$csv"
  rm -f "$csv.ratios"
  column -s, -t "$csv"
}
