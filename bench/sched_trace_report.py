#!/usr/bin/env python3
"""What a scheduler trace (alsa_usb_sched.sh's) says of each thread on the one CPU.

    bench/sched_trace_report.py TRACE [THREADS]

TRACE: ftrace's text output with sched_switch and sched_wakeup events; THREADS: "TID role" lines
naming the program's threads. Prints, per thread, its share of the CPU, its run slices and its
wake-up delays (from being woken to running), the longest of each, and who woke the kernel's
high-priority workers (kworker/N:MH), which preempt whoever runs.
"""
import collections
import re
import sys

SWITCH = re.compile(r"^\s*(.+?)-(\d+)\s+\[\d+\].*?\s([\d.]+): sched_switch: prev_comm=(.*?) prev_pid=(\d+) "
                    r"prev_prio=\d+ prev_state=(\S+) ==> next_comm=(.*?) next_pid=(\d+)")
WAKEUP = re.compile(r"^\s*(.+?)-(\d+)\s+\[\d+\].*?\s([\d.]+): sched_wakeup(?:_new)?: comm=(.*?) pid=(\d+)")


def quantile(values, q):
    values = sorted(values)
    return values[int(q * (len(values) - 1))] if values else 0.0


def main():
    roles = {}
    if len(sys.argv) > 2:
        for line in open(sys.argv[2]):
            tid, role = line.split()
            roles[int(tid)] = role
    names, cpu = {}, collections.Counter()
    slices, delays = collections.defaultdict(list), collections.defaultdict(list)
    woken, highpri_wakers = {}, collections.Counter()
    current = since = start = None
    for line in open(sys.argv[1], errors="replace"):
        m = SWITCH.match(line)
        if m:
            t, nxt = float(m.group(3)), int(m.group(8))
            start = start or t
            names[int(m.group(5))], names[nxt] = m.group(4), m.group(7)
            if current is not None:
                cpu[current] += t - since
                slices[current].append((t - since, since))
            if nxt in woken:
                delays[nxt].append((t - woken.pop(nxt), t))
            current, since = nxt, t
            continue
        m = WAKEUP.match(line)
        if m:
            t, pid = float(m.group(3)), int(m.group(5))
            names[pid] = m.group(4)
            woken.setdefault(pid, t)
            if re.match(r"kworker/\d+:\d+H", m.group(4)):
                highpri_wakers[int(m.group(2))] += 1

    def name(pid):
        return f"{names.get(pid, '?')}-{pid}" + (f" [{roles[pid]}]" if pid in roles else "")

    total = sum(cpu.values())
    print(f"{total:.2f} s traced on the CPU")
    print(f"{'thread':44s} {'CPU %':>6s} {'slices':>7s} {'slice p50/p99/max ms':>22s} {'wake-up delay p50/p99/max ms':>30s}")
    for pid, time in cpu.most_common(20):
        s = [d for d, _ in slices[pid]]
        w = [d for d, _ in delays[pid]]
        print(f"{name(pid):44.44s} {100 * time / total:6.1f} {len(s):7d} "
              f"{1e3 * quantile(s, .5):8.2f} {1e3 * quantile(s, .99):6.2f} {1e3 * max(s):6.2f} "
              f"{1e3 * quantile(w, .5):12.2f} {1e3 * quantile(w, .99):6.2f} {1e3 * max(w, default=0):6.2f}")
    print("\nlongest run slices:")
    for d, t, pid in sorted(((d, t, p) for p in slices for d, t in slices[p]), reverse=True)[:10]:
        print(f"  {1e3 * d:7.2f} ms from {t - start:8.3f} s  {name(pid)}")
    print("\nlongest wake-up delays:")
    for d, t, pid in sorted(((d, t, p) for p in delays for d, t in delays[p]), reverse=True)[:10]:
        print(f"  {1e3 * d:7.2f} ms until {t - start:8.3f} s  {name(pid)}")
    print("\nwho woke the high-priority kernel workers:")
    for pid, n in highpri_wakers.most_common(6):
        print(f"  {n:7d}  {name(pid)}")


if __name__ == "__main__":
    main()
