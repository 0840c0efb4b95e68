#!/usr/bin/env python3
"""Checks how korvane_bench reports the per-cycle counters, from one real
short run of a kernel, the scalar latency and a thread benchmark:

- the console prints them as plain figures, never as rates ("/s");
- a benchmark carries them all or none: where it carries none, it carries
  clock_failed_threads instead, and standard error names it in one line;
- a benchmark of N threads carries them once for the whole benchmark, not
  summed or averaged over its threads by Google Benchmark: its core_mhz
  lies within 25 % of the one-thread kernel's, and floats_per_cycle x
  core_mhz x N is the floats it summed per second over the wall time,
  wall_bytes_per_second / 4.

usage: counters_check.py BIN WORK
"""
import json
import os
import re
import subprocess
import sys

from checks import fail

PER_CYCLE = ("core_mhz", "core_mhz_change", "floats_per_cycle")
CLOCK_AGREEMENT = 0.25
WARNING = "the core's clock cannot be measured here"


def console_counters(text):
    """{benchmark: {counter: printed value}} of a console report."""
    found = {}
    for line in text.splitlines():
        words = line.split()
        if not words:
            continue
        pairs = dict(re.findall(r"(\w+)=(\S+)", line))
        if pairs:
            found[words[0]] = pairs
    return found


def main():
    bin_dir, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    threads = 2 if len(os.sched_getaffinity(0)) >= 2 else 1
    point = f"korvane_base/65536/real_time/threads:{threads}"
    names = ["korvane_base", "limit/add_latency/scalar", point]
    out = os.path.join(work, "counters.json")
    run = subprocess.run(
        [
            os.path.join(bin_dir, "korvane_bench"),
            "--benchmark_filter=^(" + "|".join(map(re.escape, names)) + ")$",
            "--benchmark_min_time=0.05",
            f"--benchmark_out={out}",
            "--benchmark_out_format=json",
        ],
        capture_output=True,
        text=True,
    )
    if run.returncode != 0:
        fail(f"korvane_bench: exit status {run.returncode}: {run.stderr}")
    with open(out) as f:
        records = {r["name"]: r for r in json.load(f)["benchmarks"]}
    if sorted(records) != sorted(names):
        fail(f"korvane_bench ran {sorted(records)}, not {sorted(names)}")
    printed = console_counters(run.stdout)
    warnings = [line for line in run.stderr.splitlines() if WARNING in line]

    for name, r in records.items():
        if r.get("error_occurred"):
            fail(f"{name}: {r.get('error_message')}")
        has = [c for c in PER_CYCLE if c in r]
        if has:
            if has != list(PER_CYCLE) or "clock_failed_threads" in r:
                fail(f"{name} carries {has} of {PER_CYCLE}: {r}")
            if name.startswith("limit/") and "cycles_per_add" not in r:
                fail(f"{name} measured its clock but carries no cycles_per_add")
            rates = [
                f"{c}={v}"
                for c, v in printed.get(name, {}).items()
                if c in PER_CYCLE + ("cycles_per_add",) and v.endswith("/s")
            ]
            if not printed.get(name, {}).get("core_mhz"):
                fail(f"the console shows no core_mhz for {name}")
            if rates:
                fail(f"the console shows per-cycle counters as rates: {rates}")
            print(f"{name}: core_mhz {r['core_mhz']:.0f}, plain in the console")
        else:
            # All of them under an emulator, one now and then on a busy
            # machine, whose clock changed too much during the loop.
            if not 1 <= r.get("clock_failed_threads", 0) <= r["threads"]:
                fail(
                    f"{name} carries no per-cycle counter and "
                    f"clock_failed_threads {r.get('clock_failed_threads')}, "
                    f"not 1 to {r['threads']}"
                )
            named = [w for w in warnings if f" {name}: " in w]
            if len(named) != 1:
                fail(f"{len(named)} lines on standard error name {name}")
            print(f"{name}: no clock here, and said so: {named[0]}")

    r, one = records[point], records["korvane_base"]
    if "core_mhz" in r and "core_mhz" in one:
        if abs(r["core_mhz"] / one["core_mhz"] - 1) > CLOCK_AGREEMENT:
            fail(
                f"{point}: core_mhz {r['core_mhz']:.0f}, one thread "
                f"{one['core_mhz']:.0f}: not one core's clock"
            )
        per_second = r["floats_per_cycle"] * r["core_mhz"] * 1e6 * threads
        wall = r["wall_bytes_per_second"] / 4
        if abs(per_second / wall - 1) > 1e-6:
            fail(
                f"{point}: floats_per_cycle x core_mhz x {threads} = "
                f"{per_second:.4g} floats/s, but the wall time gives {wall:.4g}"
            )
        print(f"{point}: one core's clock, and the floats over the wall time")
    return 0


if __name__ == "__main__":
    sys.exit(main())
