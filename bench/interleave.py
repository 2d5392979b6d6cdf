#!/usr/bin/env python3
"""Times commands side by side, interleaved: run 1 of every command, then run 2
of every command, and so on, so that a change in the machine's load touches
all of them alike. Each run may have a preparation (a shell command, not
timed). Wall time comes from a monotonic clock around the child; peak resident
memory is the child's own (wait4), the figure /usr/bin/time -v reports.

Input on standard input, JSON:
  {"runs": N, "warmup": W, "commands": [{"name": ..., "argv": [...],
   "prepare": "shell text" (optional), "check": true (optional: a failing
   run fails the benchmark, default true)}]}
Output: one JSON object on standard output, per command name:
  {"median_s", "min_s", "max_s", "peak_rss_kib" (largest of the runs), "runs"}.
"""

import json
import os
import statistics
import subprocess
import sys
import time


def run_once(command):
    if command.get("prepare"):
        subprocess.run(command["prepare"], shell=True, check=True)
    started = time.perf_counter()
    child = subprocess.Popen(command["argv"], stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - started
    child.returncode = os.waitstatus_to_exitcode(status)
    if command.get("check", True) and child.returncode != 0:
        sys.exit("benchmark command failed (%d): %s" % (child.returncode, command["name"]))
    return elapsed, usage.ru_maxrss


def main():
    plan = json.load(sys.stdin)
    commands = plan["commands"]
    for _ in range(plan.get("warmup", 0)):
        for command in commands:
            run_once(command)
    times = {c["name"]: [] for c in commands}
    rss = {c["name"]: [] for c in commands}
    for _ in range(plan["runs"]):
        for command in commands:
            elapsed, peak = run_once(command)
            times[command["name"]].append(elapsed)
            rss[command["name"]].append(peak)
    result = {}
    for command in commands:
        name = command["name"]
        result[name] = {
            "median_s": statistics.median(times[name]),
            "min_s": min(times[name]),
            "max_s": max(times[name]),
            "peak_rss_kib": max(rss[name]),
            "runs": len(times[name]),
        }
    json.dump(result, sys.stdout, indent=1)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
