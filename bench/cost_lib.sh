# What a forwarded message costs a running process, per thread: CPU time from the scheduler's
# own account (/proc/PID/task/*/schedstat, nanoseconds), and context switches from
# /proc/PID/task/*/status (voluntary: the thread went to sleep of its own accord, so each is one
# wake-up; involuntary: the scheduler took the core away). Sourced by the cost parts after
# bench_lib.sh, with $csv and $out set.

# thread_counters PID: "TID run_ns voluntary involuntary" per thread, now.
thread_counters() {
  local t
  for t in /proc/"$1"/task/*; do
    awk -v tid="${t##*/}" '
      FILENAME ~ /schedstat$/ { ns = $1 }
      $1 == "voluntary_ctxt_switches:" { v = $2 }
      $1 == "nonvoluntary_ctxt_switches:" { n = $2 }
      END { if (ns != "") print tid, ns, v, n }' "$t/schedstat" "$t/status" 2>/dev/null || true
  done
}

# thread_roles PID: "TID role" per thread, from a one-off backtrace of every thread (gdb stops
# the process for a moment: take it after the measured run). Threads name no role themselves:
# std::thread and libjack leave each with the process's name. Roles: ui (the main thread),
# output-sender, alsa-reader, jack-process (libjack's thread that waits on the server's futex
# between cycles: the process callback's), jack-notify (libjack's thread that reads the server's
# socket), jack-other, other. libjack has no symbols here, hence the top frame. Without gdb only
# the main thread is named.
thread_roles() {
  command -v gdb >/dev/null || { echo "$1 ui"; return 0; }
  timeout 60 gdb -p "$1" -batch -nx -ex "set pagination off" -ex "thread apply all bt" 2>/dev/null |
    awk -v pid="$1" '
      function flush() {
        if (tid == "") return
        if (tid == pid) role = "ui"
        else if (role == "" && jack) role = top ~ /syscall/ ? "jack-process" : top ~ /read/ ? "jack-notify" : "jack-other"
        print tid, (role == "" ? "other" : role)
      }
      /^Thread [0-9]+ \(Thread .*LWP [0-9]+/ {
        flush(); tid = $0; sub(/.*LWP /, "", tid); sub(/\).*/, "", tid); role = ""; jack = 0; top = ""; next }
      /^#0 / { top = $0 }
      /libjack/ { jack = 1 }
      /OutputSender::run/ { role = "output-sender" }
      /AlsaInputReader::run/ { role = "alsa-reader" }
      END { flush() }'
}

# cost_rows SECTION PATH ROLES BEFORE AFTER RECEIVED: rows of what the process spent between the
# two thread_counters snapshots, per message that arrived: in all and per role (ROLES from
# thread_roles; a thread it does not name counts as other). Prints a one-line summary.
cost_rows() {
  local section=$1 path=$2 line
  awk -v section="$section" -v path="$path" -v n="$6" '
    FILENAME == ARGV[1] { role[$1] = $2; next }
    FILENAME == ARGV[2] { ns0[$1] = $2; v0[$1] = $3; i0[$1] = $4; next }
    { r = ($1 in role) ? role[$1] : "other"; roles[r] = 1
      cpu[r] += $2 - ns0[$1]; vol[r] += $3 - v0[$1]; inv[r] += $4 - i0[$1]
      all_cpu += $2 - ns0[$1]; all_vol += $3 - v0[$1]; all_inv += $4 - i0[$1] }
    END {
      if (n <= 0) exit
      printf "%s,%s,cpu_us_per_msg,%.3f,us\n", section, path, all_cpu / 1000 / n
      printf "%s,%s,voluntary_switches_per_msg,%.3f,1/msg\n", section, path, all_vol / n
      printf "%s,%s,involuntary_switches_per_msg,%.3f,1/msg\n", section, path, all_inv / n
      for (r in roles) {
        printf "%s,%s,%s_cpu_us_per_msg,%.3f,us\n", section, path, r, cpu[r] / 1000 / n
        printf "%s,%s,%s_voluntary_switches_per_msg,%.3f,1/msg\n", section, path, r, vol[r] / n
        printf "%s,%s,%s_involuntary_switches_per_msg,%.3f,1/msg\n", section, path, r, inv[r] / n
      }
    }' "$3" "$4" "$5" | sort >>"$csv"
  line=$(awk -F, -v s="$section" -v p="$path" '$1 == s && $2 == p && $4 != 0 &&
           ($3 ~ /cpu_us_per_msg$/ || $3 == "voluntary_switches_per_msg") { printf " %s=%s", $3, $4 }' "$csv")
  echo "$section $path:$line"
}

# cpu_ns PID: the CPU time all of its threads have had so far, in nanoseconds.
cpu_ns() { thread_counters "$1" | awk '{ s += $2 } END { printf "%.0f", s }'; }

# Attaches a tracer to PID in the background, until stop_tracer: strace (system calls counted by
# name, every thread), perf stat (software events) or perf record (call graphs) into FILE.
tracer_pid=""
start_tracer() {
  case "$1" in
    strace) strace -c -f -S calls -p "$2" -o "$3" 2>/dev/null & ;;
    perf-stat) perf stat -x, -e task-clock,context-switches,cpu-migrations -p "$2" -o "$3" 2>/dev/null & ;;
    # Frame pointers by default (quick; Qt's and glibc's own frames are then lost), or
    # SONVUE_BENCH_COST_CALL_GRAPH=dwarf for whole stacks (15 MB a second, slow to report).
    perf-record) perf record -q --call-graph "${SONVUE_BENCH_COST_CALL_GRAPH:-fp}" -p "$2" -o "$3" >/dev/null 2>&1 & ;;
  esac
  tracer_pid=$!
  sleep 1  # attached to every thread
}
stop_tracer() {
  [ -n "$tracer_pid" ] || return 0
  kill -INT "$tracer_pid" 2>/dev/null || true
  wait "$tracer_pid" 2>/dev/null || true
  tracer_pid=""
}

# syscall_rows SECTION PATH FILE RECEIVED: system calls per message that arrived, from strace -c
# in FILE: all of them, and the most frequent by name.
syscall_rows() {
  awk -v section="$1" -v path="$2" -v n="$4" -v top="${SONVUE_BENCH_COST_TOP_SYSCALLS:-6}" '
    /^-+ / { table++; next }
    table == 1 && NF >= 5 { all += $4; if (shown++ < top) printf "%s,%s,%s_per_msg,%.3f,1/msg\n", section, path, $NF, $4 / n }
    END { if (n > 0) printf "%s,%s,syscalls_per_msg,%.3f,1/msg\n", section, path, all / n }
  ' "$3" >>"$csv"
}

# perf_stat_rows SECTION PATH FILE RECEIVED: perf stat's task clock and context switches per
# message that arrived (a cross-check of the scheduler's account).
perf_stat_rows() {
  awk -F, -v section="$1" -v path="$2" -v n="$4" '
    $3 == "task-clock" { us = $1 * ($2 == "msec" ? 1000 : $2 == "ns" ? 0.001 : 1)
                         printf "%s,%s,perf_task_clock_us_per_msg,%.3f,us\n", section, path, us / n }
    $3 == "context-switches" { printf "%s,%s,perf_context_switches_per_msg,%.3f,1/msg\n", section, path, $1 / n }
    $3 == "cpu-migrations" { printf "%s,%s,perf_cpu_migrations_per_msg,%.3f,1/msg\n", section, path, $1 / n }
  ' "$3" >>"$csv"
}

# perf_usable: whether perf can count this machine's software events for a process of ours.
perf_usable() { command -v perf >/dev/null && perf stat -e task-clock -o /dev/null true >/dev/null 2>&1; }

# profile_report FILE [ROLES]: where a perf record's samples fell: by library, by function (self
# time), by thread (its role from ROLES, thread_roles' output), and by function with what it calls
# (children).
profile_report() {
  local data=$1 roles=${2:-/dev/null} view
  for view in "dso --no-children" "dso,sym --no-children" "pid --no-children" "dso,sym --children"; do
    set -- $view
    echo "== $1 ($2)"
    { perf report -i "$data" "$2" --sort "$1" --stdio -g none 2>/dev/null | grep -v -e '^#' -e '^$' | head -40 |
        awk -v view="$1" 'FILENAME != "-" { role[$1] = $2; next }
                          view == "pid" { tid = $2; sub(/:.*/, "", tid); $0 = $0 "  " (tid in role ? role[tid] : "other") }
                          { print }' "$roles" -; } || true
  done
}

# cost_run SECTION PATH RATE COUNT: what PATH's process spends on COUNT messages at RATE a
# second, through the caller's start_path (which sets path_pid), probe and stop_path. First
# pass: its idle CPU over a few seconds, then per-thread CPU time and context switches around
# the probe run only (start-up and connecting are outside it), each thread's role
# looked up afterwards. Then the same load again under strace, and where perf works under perf
# stat, each on a fresh start of the path: a tracer slows the process, so those passes give counts
# per message, never time. With SONVUE_BENCH_COST_PROFILE=1, a last pass under perf record for
# every path but the baseline: OUT/profile_SECTION_PATH.txt, the costliest functions and libraries.
cost_run() {
  local section=$1 p=$2 rate=$3 count=$4 idle_s=${SONVUE_BENCH_COST_IDLE_SECONDS:-3} s n t0 t1 c0 c1 idle_ns
  local files=$out/cost_${section}_$p
  start_path "$p"
  sleep 1  # settled after start-up
  row "$section" "$p" load_average "$(cut -d' ' -f1 /proc/loadavg)" load
  c0=$(cpu_ns "$path_pid"); sleep "$idle_s"; c1=$(cpu_ns "$path_pid")
  idle_ns=$(( (c1 - c0) / idle_s ))  # a second's worth
  row "$section" "$p" idle_cpu_percent "$(awk -v ns="$idle_ns" 'BEGIN { printf "%.3f", ns / 1e7 }')" "%"
  thread_counters "$path_pid" >"$files.before"
  t0=$(date +%s%N)
  s=$(probe --rate "$rate" --count "$count" --drain 60000)
  t1=$(date +%s%N)
  thread_counters "$path_pid" >"$files.after"
  thread_roles "$path_pid" >"$files.roles"
  stop_path
  echo "$section $p: $s"
  n=$(field received "$s")
  row "$section" "$p" messages_received "$n" messages
  row "$section" "$p" lost "$(field lost "$s")" messages
  row "$section" "$p" reordered "$(field reordered "$s")" messages
  row "$section" "$p" p99_ms "$(field p99_ms "$s")" ms
  row "$section" "$p" probe_run_s "$(awk -v ns=$((t1 - t0)) 'BEGIN { printf "%.2f", ns / 1e9 }')" s
  [ "${n:-0}" -gt 0 ] || return 0
  cost_rows "$section" "$p" "$files.roles" "$files.before" "$files.after" "$n"
  # What the process would have spent idle over the same time, taken off: the cost of traffic.
  row "$section" "$p" cpu_us_per_msg_over_idle "$(awk -v n="$n" -v idle="$idle_ns" -v s=$((t1 - t0)) '
    FNR == NR { ns -= $2; next } { ns += $2 } END { printf "%.3f", (ns - idle * s / 1e9) / 1000 / n }' \
    "$files.before" "$files.after")" us

  local tracers=()
  command -v strace >/dev/null && tracers+=(strace)
  perf_usable && tracers+=(perf-stat)
  [ "${SONVUE_BENCH_COST_PROFILE:-0}" = 1 ] && [ "$p" != baseline ] && perf_usable && tracers+=(perf-record)
  for tracer in "${tracers[@]}"; do
    start_path "$p"
    sleep 1
    start_tracer "$tracer" "$path_pid" "$files.$tracer"
    s=$(probe --rate "$rate" --count "$count" --drain 60000)
    stop_tracer
    [ "$tracer" = perf-record ] && thread_roles "$path_pid" >"$files.perf-record.roles"
    stop_path
    echo "$section $p under $tracer: $s"
    n=$(field received "$s")
    [ "${n:-0}" -gt 0 ] || continue
    case "$tracer" in
      strace) syscall_rows "$section" "$p" "$files.strace" "$n" ;;
      perf-stat) perf_stat_rows "$section" "$p" "$files.perf-stat" "$n" ;;
      perf-record) profile_report "$files.perf-record" "$files.perf-record.roles" >"$out/profile_${section}_$p.txt" ;;
    esac
  done
}
