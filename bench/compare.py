#!/usr/bin/env python3
"""Holds korvane's figures against Google Benchmark's and against the
latency bound of each kernel, on this machine, in one run.

korvane and the Google Benchmark program (korvane_bench, which times the
very same compiled kernels) run alternately, three times each. For each
kernel the table shows:

  korvane M/s   median over korvane's runs of its printed rate (the best of
                its three half-second rounds)
  gbench M/s    median over the Google Benchmark runs of the best of three
                half-second repetitions, in floats per second / 2^20
  ratio         korvane M/s / gbench M/s (target 0.95 to 1.05)
  x base        speed relative to korvane_base within one korvane run,
                median over the runs
  bound         the ideal ratio of a latency-bound kernel: lanes times
                accumulators
  of bound      x base as a share of the bound (target 90 % or more)

It also prints the processor and the wall time of one whole korvane run
(target under 8 s; the floor is 7.5 s). With --quick it runs once each,
with shorter repetitions, and checks no target: that only shows it works.

Both programs run on one CPU for the whole comparison (by default the
first one allowed, or --cpu N): the CPUs of a shared or hybrid machine can
differ in speed at the same moment, and an unpinned comparison would hold
two machines against each other.
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import time

M = 1048576
BOUND = {
    "korvane_base": 1,
    "korvane_sse": 4,
    "korvane_sse_4loop": 16,
    "korvane_avx": 8,
    "korvane_avx_4loop": 32,
}
RATIO_RANGE = (0.95, 1.05)
MIN_SHARE_OF_BOUND = 0.90
MAX_WALL_SECONDS = 8.0


def pin(cpu):
    """Pins this process, and so every program it starts, to one CPU: the
    given one, or the first allowed. Returns it."""
    allowed = sorted(os.sched_getaffinity(0))
    if cpu is None:
        cpu = allowed[0]
    if cpu not in allowed:
        sys.exit(f"CPU {cpu} is not among the allowed ones: {allowed}")
    os.sched_setaffinity(0, {cpu})
    return cpu


def run_korvane(path):
    start = time.monotonic()
    out = subprocess.run([path], capture_output=True, text=True,
                         check=True).stdout
    wall = time.monotonic() - start
    brand = re.search(r"^CPU:\t(.*)$", out, re.M).group(1)
    rates = {m[1]: float(m[2]) for m in
             re.finditer(r"^(korvane_\w+):\t(\d+) M/s\t//", out, re.M)}
    return brand, rates, wall


def run_gbench(path, min_time, repetitions):
    # The 16 KiB benchmarks only, not the working-set sweep (KERNEL/BYTES).
    out = subprocess.run(
        [path, "--benchmark_filter=^korvane_[a-z0-9_]+$",
         f"--benchmark_min_time={min_time}",
         f"--benchmark_repetitions={repetitions}",
         "--benchmark_format=json"],
        capture_output=True, text=True, check=True).stdout
    best = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") == "aggregate":
            continue
        name = b.get("run_name", b["name"])
        best[name] = max(best.get(name, 0.0), b["items_per_second"] / M)
    return best


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default_bin = os.path.join(here, "..", "build", "linux-gcc-64", "bin")
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin", default=default_bin,
                        help="folder holding korvane and korvane_bench")
    parser.add_argument("--quick", action="store_true",
                        help="one run each, short repetitions, no targets")
    parser.add_argument("--cpu", type=int, default=None,
                        help="the CPU both programs run on (default: the "
                        "first allowed)")
    args = parser.parse_args()

    cpu = pin(args.cpu)

    korvane = os.path.join(args.bin, "korvane")
    gbench = os.path.join(args.bin, "korvane_bench")
    for program in (korvane, gbench):
        if not os.access(program, os.X_OK):
            sys.exit(f"{program} not found: build it first (see README)")
    runs, min_time = (1, 0.1) if args.quick else (3, 0.5)

    k_runs, g_runs, walls = [], [], []
    brand = ""
    for i in range(runs):
        print(f"run {i + 1} of {runs}: korvane, then Google Benchmark",
              file=sys.stderr)
        brand, rates, wall = run_korvane(korvane)
        k_runs.append(rates)
        walls.append(wall)
        g_runs.append(run_gbench(gbench, min_time, 3))

    kernels = [k for k in BOUND if k in k_runs[0]]
    median = statistics.median
    missed = []
    print(f"processor: {brand}, both programs on CPU {cpu}")
    print(f"{'kernel':<18} {'korvane M/s':>11} {'gbench M/s':>10} "
          f"{'ratio':>6} {'x base':>7} {'bound':>5} {'of bound':>8}")
    for k in kernels:
        mine = median(r[k] for r in k_runs)
        theirs = median(r[k] for r in g_runs)
        ratio = mine / theirs
        x_base = median(r[k] / r["korvane_base"] for r in k_runs)
        share = x_base / BOUND[k]
        print(f"{k:<18} {mine:>11.0f} {theirs:>10.0f} {ratio:>6.3f} "
              f"{x_base:>7.2f} {BOUND[k]:>5} {share:>8.1%}")
        if not RATIO_RANGE[0] <= ratio <= RATIO_RANGE[1]:
            missed.append(f"{k}: korvane/gbench {ratio:.3f}")
        if k != "korvane_base" and share < MIN_SHARE_OF_BOUND:
            missed.append(f"{k}: {share:.1%} of its bound")
    wall = median(walls)
    print(f"one whole korvane run: {wall:.2f} s wall "
          f"(median of {runs}; longest {max(walls):.2f} s)")
    if wall >= MAX_WALL_SECONDS:
        missed.append(f"korvane run {wall:.2f} s")

    if args.quick:
        print("targets: not checked (--quick)")
        return 0
    if missed:
        print("targets missed: " + "; ".join(missed))
        return 1
    print(f"targets met: korvane/gbench within {RATIO_RANGE[0]} to "
          f"{RATIO_RANGE[1]}, vector kernels at "
          f"{MIN_SHARE_OF_BOUND:.0%} of their bound or more, "
          f"a whole run under {MAX_WALL_SECONDS:.0f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
