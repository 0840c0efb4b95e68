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

A kernel whose ratio or share of its bound lies above 110 % or below 90 %
is measured again, up to three times: a figure that far off means that
something else ran on the CPU, not that one program is that much faster.
The table says which kernels were measured again; a figure that stays far
off is reported as disturbed, and counts as no target met.

Started without korvane or korvane_bench, it says so in one line, naming
the Debian package that is missing, and exits 2 before measuring anything.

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
RATIO_RANGE = (0.95, 1.05)
MIN_SHARE_OF_BOUND = 0.90
MAX_WALL_SECONDS = 8.0
# A share beyond these is no measurement of the code but of a disturbance.
FAR_OFF = (0.90, 1.10)
REMEASURES = 3

BUILD = "cmake --preset linux-gcc-64 && cmake --build --preset linux-gcc-64"
# What provides each piece the scripts need, for the one line that says it
# is missing.
PROVIDERS = {
    "korvane": f"build it: {BUILD} (Debian packages g++, cmake, ninja-build)",
    "korvane_detect": f"build it: {BUILD} (Debian packages g++, cmake, "
                      "ninja-build)",
    "korvane_bench": f"it is built only where Google Benchmark is found: "
                     f"install the Debian package libbenchmark-dev, then "
                     f"{BUILD}",
    "matplotlib": "install the Debian package python3-matplotlib",
    "likwid-bench": "install the Debian package likwid (or run with --quick)",
}


# korvane-bench's installed commands (korvane_sweep, ...) set this: they
# find the programs beside themselves or on PATH, and a missing one comes
# with a Debian package of korvane's own, not with a build.
installed = False
INSTALLED_PROVIDERS = {
    "korvane": "install the Debian package korvane",
    "korvane_detect": "install the Debian package korvane",
    "korvane_bench": "install the Debian package korvane-bench",
}


def missing(piece, where=""):
    """Says in one line what is missing and what provides it, and exits 2."""
    script = os.path.basename(sys.argv[0])
    found = f" in {where}" if where else ""
    provider = (installed and INSTALLED_PROVIDERS.get(piece) or
                PROVIDERS[piece])
    print(f"{script}: {piece} not found{found}: {provider}", file=sys.stderr)
    sys.exit(2)


def default_bin(here, programs):
    """The folder --bin stands for when not given: in the source tree, the
    linux-gcc-64 build's; for an installed command, the first of its own
    folder and PATH's that holds all of programs (else its own, where the
    first missing one is then named)."""
    if not installed:
        return os.path.join(here, "..", "build", "linux-gcc-64", "bin")
    own = os.path.dirname(os.path.abspath(sys.argv[0]))
    folders = [own] + os.environ.get("PATH", "").split(os.pathsep)
    for folder in folders:
        if folder and all(os.access(os.path.join(folder, p), os.X_OK)
                          for p in programs):
            return folder
    return own


def require_programs(bin_dir, programs):
    for program in programs:
        if not os.access(os.path.join(bin_dir, program), os.X_OK):
            missing(program, bin_dir)


def far_off(share):
    return not FAR_OFF[0] <= share <= FAR_OFF[1]


def settle(measure, figures, is_off):
    """figures: {key: figure}, as measured once; measure(keys) gives fresh
    figures for those keys. The keys whose figure is_off(key, figure) are
    measured again, up to REMEASURES times. Returns the figures, how often
    each key was measured again, and the keys still far off: disturbed."""
    figures = dict(figures)
    keys = list(figures)
    times = dict.fromkeys(keys, 0)
    for _ in range(REMEASURES):
        off = [k for k in keys if is_off(k, figures[k])]
        if not off:
            break
        print(f"far off, measuring again: {', '.join(map(str, off))}",
              file=sys.stderr)
        figures.update(measure(off))
        for k in off:
            times[k] += 1
    disturbed = [k for k in keys if is_off(k, figures[k])]
    return figures, times, disturbed


def remark(times, disturbed):
    """The note on one figure: measured again, and whether it settled."""
    if disturbed:
        return f"  disturbed (far off, measured again {times}x)"
    return f"  re-measured {times}x" if times else ""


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
    """The 16 KiB benchmarks only, not the working-set sweep (KERNEL/BYTES):
    {kernel: best M/s} over the repetitions, and {kernel: bound}, the
    lanes times accumulators korvane_bench reports for each."""
    out = subprocess.run(
        [path, "--benchmark_filter=^korvane_[a-z0-9_]+$",
         f"--benchmark_min_time={min_time}",
         f"--benchmark_repetitions={repetitions}",
         "--benchmark_format=json"],
        capture_output=True, text=True, check=True).stdout
    best, bounds = {}, {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") == "aggregate":
            continue
        name = b.get("run_name", b["name"])
        best[name] = max(best.get(name, 0.0), b["items_per_second"] / M)
        bounds[name] = round(b["lanes"] * b["accumulators"])
    return best, bounds


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin", default=default_bin(
        here, ("korvane", "korvane_bench")),
                        help="folder holding korvane and korvane_bench")
    parser.add_argument("--quick", action="store_true",
                        help="one run each, short repetitions, no targets")
    parser.add_argument("--cpu", type=int, default=None,
                        help="the CPU both programs run on (default: the "
                        "first allowed)")
    args = parser.parse_args()

    cpu = pin(args.cpu)

    require_programs(args.bin, ("korvane", "korvane_bench"))
    korvane = os.path.join(args.bin, "korvane")
    gbench = os.path.join(args.bin, "korvane_bench")
    runs, min_time = (1, 0.1) if args.quick else (3, 0.5)
    median = statistics.median
    first = {}

    def measure(kernels):
        """A fresh set of alternated runs: each kernel's row."""
        k_runs, g_runs, walls = [], [], []
        for i in range(runs):
            print(f"run {i + 1} of {runs}: korvane, then Google Benchmark",
                  file=sys.stderr)
            brand, rates, wall = run_korvane(korvane)
            k_runs.append(rates)
            walls.append(wall)
            best, bounds = run_gbench(gbench, min_time, 3)
            g_runs.append(best)
        first.setdefault("brand", brand)
        first.setdefault("walls", walls)
        # In korvane's order, as it printed them.
        first.setdefault("kernels", list(k_runs[0]))
        first.setdefault("bounds", bounds)
        rows = {}
        for k in kernels or first["kernels"]:
            mine = median(r[k] for r in k_runs)
            theirs = median(r[k] for r in g_runs)
            x_base = median(r[k] / r["korvane_base"] for r in k_runs)
            bound = first["bounds"][k]
            rows[k] = (mine, theirs, mine / theirs, x_base, x_base / bound)
        return rows

    def is_off(kernel, row):
        # --quick judges nothing, so it measures nothing again either.
        return not args.quick and (far_off(row[2]) or far_off(row[4]))

    rows, times, disturbed = settle(measure, measure(None), is_off)
    kernels = first["kernels"]
    missed = []
    print(f"processor: {first['brand']}, both programs on CPU {cpu}")
    print(f"{'kernel':<18} {'korvane M/s':>11} {'gbench M/s':>10} "
          f"{'ratio':>6} {'x base':>7} {'bound':>5} {'of bound':>8}")
    for k in kernels:
        mine, theirs, ratio, x_base, share = rows[k]
        print(f"{k:<18} {mine:>11.0f} {theirs:>10.0f} {ratio:>6.3f} "
              f"{x_base:>7.2f} {first['bounds'][k]:>5} {share:>8.1%}"
              f"{remark(times[k], k in disturbed)}")
        if k in disturbed:
            continue
        if not RATIO_RANGE[0] <= ratio <= RATIO_RANGE[1]:
            missed.append(f"{k}: korvane/gbench {ratio:.3f}")
        if k != "korvane_base" and share < MIN_SHARE_OF_BOUND:
            missed.append(f"{k}: {share:.1%} of its bound")
    walls = first["walls"]
    wall = median(walls)
    print(f"one whole korvane run: {wall:.2f} s wall "
          f"(median of {runs}; longest {max(walls):.2f} s)")
    if wall >= MAX_WALL_SECONDS:
        missed.append(f"korvane run {wall:.2f} s")

    if args.quick:
        print("targets: not checked (--quick)")
        return 0
    if disturbed:
        print(f"disturbed, so not judged: {', '.join(disturbed)} stayed "
              f"outside {FAR_OFF[0]:.0%} to {FAR_OFF[1]:.0%} after "
              f"{REMEASURES} more measurements; run again on a quiet CPU "
              f"(--cpu N)")
    if missed:
        print("targets missed: " + "; ".join(missed))
    if missed or disturbed:
        return 1
    print(f"targets met: korvane/gbench within {RATIO_RANGE[0]} to "
          f"{RATIO_RANGE[1]}, vector kernels at "
          f"{MIN_SHARE_OF_BOUND:.0%} of their bound or more, "
          f"a whole run under {MAX_WALL_SECONDS:.0f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
