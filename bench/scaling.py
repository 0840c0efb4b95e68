#!/usr/bin/env python3
"""Draws how fast all of this processor's cores sum together, against the
number of cores, in their second-level caches and in memory.

korvane_bench splits one working set into one slice per thread and pins
thread i to the i-th CPU this process may run on (benchmarks
KERNEL/BYTES/real_time/threads:N, for N = 1, 2, 4, 8, ... and every
allowed CPU). This script runs each kernel at every thread count on two
working sets:

  L2      each thread's slice in its own second-level cache: N times half
          of it, or the largest sweep size below that
  memory  the sweep's top size, far beyond the last-level cache

and writes into OUT:

  scaling.png   GB/s of all threads together against the thread count,
                one line per kernel, one panel per set; likwid-bench's
                load_avx (pure loads, same N, same size, same CPUs) as the
                roof of the memory set
  scaling.json  every figure of the picture, with the sizes and CPUs

and prints a table of both sets. Each figure is the best of three
repetitions.

A full run also checks its targets and exits 1 if one is missed: at
N = every CPU, korvane_avx_4loop at 95 % or more of likwid-bench's
sum_sp_avx at the same working set and thread count, in both sets,
alternated, median of three. Both run on the CPUs likwid-bench reports for
its domain S0. A pair whose share lies above 110 % or below 90 %, or in
which a thread of korvane_bench shared its CPU (its CPU time under 95 % of
its real time), is measured again, up to three times; one that stays so is
reported as disturbed, not as met. Points of the picture whose threads
shared their CPUs in every repetition are measured again too, and named. Beside it the run prints load_avx, and the
thread count from which the memory set grows by 5 % or less per step.
--quick runs two thread counts (1 and every CPU) with short repetitions,
checks no target and needs no likwid-bench: that only shows it works.

Started without matplotlib, korvane_detect, korvane_bench or (for a full
run) likwid-bench, it says so in one line, naming the Debian package that
provides the missing piece, and exits 2 before measuring anything.
"""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys

from compare import (default_bin, far_off, missing, remark,
                     require_programs, settle)
from sweep import (allowed_cpus, brand_of, caches, color_of, cpu_list, human,
                   run_bench)

FIGURE_INCHES = (12, 5)
FIGURE_DPI = 100
FIGURE_PIXELS = (1200, 500)
LIKWID_SHARE = 0.95
# Growth per step below which more cores no longer pay in memory.
SATURATED = 1.05
# Below this share of its real time on its CPU, a thread was held up by
# something else on the machine.
ON_CPU = 0.95
SETS = ("L2", "memory")
NAME = re.compile(r"^(korvane_[a-z0-9_]+)/([0-9]+)/real_time/threads:([0-9]+)$")


def registered(bench):
    """{(kernel, bytes, threads)} korvane_bench registers here, and its
    kernels in its own order."""
    names = subprocess.run([bench, "--benchmark_list_tests=true",
                            "--benchmark_filter=/threads:"],
                           capture_output=True, text=True,
                           check=True).stdout.split()
    points, kernels = set(), []
    for name in names:
        m = NAME.match(name)
        if m:
            points.add((m[1], int(m[2]), int(m[3])))
            if m[1] not in kernels:
                kernels.append(m[1])
    return points, kernels


def set_sizes(points, l2, counts):
    """{set: {threads: bytes}}: the largest registered size with each slice
    at most half of the L2, and the top size."""
    sizes = {"L2": {}, "memory": {}}
    for n in counts:
        fit = sorted({b for _, b, t in points if t == n})
        inside = [b for b in fit if b <= n * l2 // 2]
        if not inside:
            sys.exit(f"no size of {n} threads lies inside their L2")
        sizes["L2"][n] = inside[-1]
        sizes["memory"][n] = fit[-1]
    return sizes


def name_of(kernel, size, n):
    return f"{kernel}/{size}/real_time/threads:{n}"


def on_cpu(b):
    """The share of its real time each thread of a benchmark ran on its
    CPU: Google Benchmark adds up the threads' CPU times and averages their
    real times, so a thread that had to share its CPU shows here."""
    return b["cpu_time"] / (b["real_time"] * b["threads"])


def best_rates(data):
    """{(kernel, bytes, threads): (best bytes/s, shared)} over the
    repetitions: the best of those in which every thread had its CPU to
    itself, or, where none had (shared), the best of all. The rate is
    korvane_bench's wall_bytes_per_second: the whole set over the wall time
    of all threads, where Google Benchmark's own bytes_per_second divides
    by the mean of the threads' times and so overstates a run in which one
    thread lagged. A benchmark that reported an error stops the run."""
    runs = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate":
            continue
        name = b.get("run_name", b["name"])
        if b.get("error_occurred"):
            sys.exit(f"{name}: {b.get('error_message')}")
        m = NAME.match(name)
        runs.setdefault((m[1], int(m[2]), int(m[3])), []).append(
            (b["wall_bytes_per_second"], on_cpu(b) >= ON_CPU))
    best = {}
    for key, found in runs.items():
        alone = [rate for rate, own in found if own]
        best[key] = (max(alone), False) if alone else (
            max(rate for rate, _ in found), True)
    return best


def likwid(test, size, n):
    """likwid-bench's rate in bytes/s on n threads of domain S0 over size
    bytes, and the CPUs its threads ran on."""
    out = subprocess.run(["likwid-bench", "-t", test, "-w",
                          f"S0:{size}B:{n}"], capture_output=True, text=True,
                         check=True).stdout
    rate = float(re.search(r"^MByte/s:\s+([0-9.]+)", out, re.M).group(1))
    cpus = sorted(int(c) for c in
                  re.findall(r"Global Thread \d+ running on hwthread (\d+)",
                             out))
    return rate * 1e6, cpus


def domain_cpus():
    """The CPUs of likwid-bench's domain S0, in its order."""
    out = subprocess.run(["likwid-bench", "-p"], capture_output=True,
                         text=True, check=True).stdout
    m = re.search(r"^\s*Tag S0:\s*([0-9 ]+)$", out, re.M)
    if not m:
        sys.exit("likwid-bench -p names no domain S0")
    return [int(c) for c in m.group(1).split()]


def saturation(rates, counts):
    """The first count from which the next step grows by SATURATED or less;
    None while every step grows more."""
    for here, there in zip(counts, counts[1:]):
        if rates[there] <= SATURATED * rates[here]:
            return here
    return None


def draw(path, figures, roof, counts, sizes, l2, title):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import matplotlib.ticker

    fig, axes = plt.subplots(1, 2, figsize=FIGURE_INCHES, dpi=FIGURE_DPI)
    kernels = list(figures["L2"])
    titles = {"L2": f"L2 set: each thread's slice at most half of its "
                    f"{human(l2)} L2",
              "memory": f"memory set: "
                        f"{human(sizes['memory'][counts[-1]])} split over "
                        "the threads"}
    for ax, which in zip(axes, SETS):
        for kernel in kernels:
            ax.plot(counts, [figures[which][kernel][n] / 1e9 for n in counts],
                    color=color_of(kernel, kernels), linewidth=2, marker=".",
                    label=kernel if which == "L2" else None)
        if which == "memory" and roof:
            ax.plot(counts, [roof[n] / 1e9 for n in counts], color="black",
                    linestyle="--", linewidth=1.5, marker="x",
                    label="likwid-bench load_avx")
            ax.set_ylim(bottom=0)
        ax.set_xscale("log", base=2)
        ax.xaxis.set_major_locator(matplotlib.ticker.FixedLocator(counts))
        ax.xaxis.set_major_formatter(matplotlib.ticker.FixedFormatter(
            [str(n) for n in counts]))
        ax.xaxis.set_minor_locator(matplotlib.ticker.NullLocator())
        if which == "L2":
            ax.set_yscale("log")
        ax.set_xlabel("threads, each on its own CPU")
        ax.set_ylabel("GB/s, all threads together")
        ax.set_title(titles[which], fontsize=10)
        ax.grid(True, which="major", alpha=0.3)
    fig.suptitle(title, fontsize=11)
    # Below the panels, where it hides no line.
    fig.legend(loc="lower center", ncol=6, fontsize=8, frameon=False)
    fig.tight_layout(rect=(0, 0.07, 1, 1))
    fig.savefig(path, dpi=FIGURE_DPI)
    plt.close(fig)


def print_tables(figures, roof, counts, sizes, l2):
    heads = {"L2": f"L2 set: each slice at most half of its {human(l2)} L2",
             "memory": f"memory set: {human(sizes['memory'][counts[-1]])}"}
    for which in SETS:
        print(f"{heads[which]}, GB/s of all threads together")
        print(f"{'threads':<22}" + "".join(f"{n:>10}" for n in counts) +
              ("   more cores stop paying at" if which == "memory" else ""))
        print(f"{'working set':<22}" + "".join(
            f"{human(sizes[which][n]):>10}" for n in counts))
        rows = dict(figures[which])
        if which == "memory" and roof:
            rows["likwid-bench load_avx"] = roof
        for kernel, rates in rows.items():
            line = f"{kernel:<22}" + "".join(
                f"{rates[n] / 1e9:>10.1f}" for n in counts)
            if which == "memory":
                at = saturation(rates, counts)
                line += f"   {at if at else 'still growing at ' + str(counts[-1])}"
            print(line)


def check_targets(bench, sizes, n, cpus):
    """The missed targets and the disturbed pairs at n threads, and their
    lines for the report."""
    missed, disturbed = [], []

    def measure(chosen):
        """Both sides alternated, three times: {set: (median bytes/s of
        korvane_bench, of likwid-bench, load_avx, whether a thread of
        korvane_bench shared its CPU)}."""
        result = {}
        for which in chosen:
            size = sizes[which][n]
            ours, theirs, shared = [], [], False
            name = name_of("korvane_avx_4loop", size, n)
            for _ in range(3):
                data = run_bench(bench, f"^{name}$", 1, 0.5)
                rate, was_shared = best_rates(data)[
                    ("korvane_avx_4loop", size, n)]
                ours.append(rate)
                shared = shared or was_shared
                rate, used = likwid("sum_sp_avx", size, n)
                if used != cpus:
                    sys.exit(f"likwid-bench ran on CPUs {cpu_list(used)}, "
                             f"not {cpu_list(cpus)}")
                theirs.append(rate)
            result[which] = (statistics.median(ours),
                             statistics.median(theirs),
                             likwid("load_avx", size, n)[0], shared)
        return result

    figures, times, off = settle(measure, measure(list(SETS)),
                                 lambda _, f: far_off(f[0] / f[1]) or f[3])
    print(f"korvane_avx_4loop against likwid-bench sum_sp_avx, {n} threads "
          f"on CPUs {cpu_list(cpus)}, alternated, median of three:")
    for which in SETS:
        ours, theirs, loads, _ = figures[which]
        share = ours / theirs
        print(f"  {which:<7} {human(sizes[which][n]):>8}  korvane_bench "
              f"{ours / 1e9:7.1f} GB/s  sum_sp_avx {theirs / 1e9:7.1f} GB/s"
              f"  share {share:.1%}  (load_avx {loads / 1e9:7.1f} GB/s)"
              f"{remark(times[which], which in off)}")
        if which in off:
            disturbed.append(f"{which}: {share:.1%} of likwid-bench")
        elif share < LIKWID_SHARE:
            missed.append(f"{which}: {share:.1%} of likwid-bench")
    return missed, disturbed, {w: {"korvane_bench": figures[w][0],
                                   "sum_sp_avx": figures[w][1],
                                   "load_avx": figures[w][2]} for w in SETS}


def run(out, bin_dir, quick):
    # Everything this run will need, before anything is measured.
    require_programs(bin_dir, ("korvane_detect", "korvane_bench"))
    try:
        import matplotlib  # noqa: F401 (drawn with at the end)
    except ImportError:
        missing("matplotlib")
    if not quick and shutil.which("likwid-bench") is None:
        missing("likwid-bench")
    bench = os.path.join(bin_dir, "korvane_bench")
    if not quick:
        # likwid-bench runs its threads on its domain's CPUs: korvane_bench
        # runs on the same ones.
        os.sched_setaffinity(0, domain_cpus())
    cpus = allowed_cpus()
    points, kernels = registered(bench)
    counts = sorted({t for _, _, t in points})
    if quick:
        counts = sorted({counts[0], counts[-1]})
    l2 = dict(caches(cpus[0])).get("L2")
    if not l2:
        sys.exit("no second-level cache found in sysfs")
    sizes = set_sizes(points, l2, counts)
    repetitions, min_time = (1, 0.01) if quick else (3, 0.2)
    print(f"{len(kernels) * len(counts) * 2} benchmarks: {len(kernels)} kernels x "
          f"{len(counts)} thread counts x 2 sets, on CPUs {cpu_list(cpus)}")

    def measure(keys):
        chosen = [name_of(*key) for key in keys]
        return best_rates(run_bench(bench, "^(" + "|".join(chosen) + ")$",
                                    repetitions, min_time))

    keys = [(k, sizes[w][n], n) for w in SETS for n in counts
            for k in kernels]
    best = measure(keys)
    if not quick:
        # A point where some thread shared its CPU in every repetition is
        # measured again, as a pair far off is.
        best, _, shared = settle(measure, best, lambda _, f: f[1])
    else:
        shared = [key for key in keys if best[key][1]]
    figures = {w: {k: {n: best[(k, sizes[w][n], n)][0] for n in counts}
                   for k in kernels} for w in SETS}
    roof = {}
    for n in [] if quick else counts:
        roof[n], used = likwid("load_avx", sizes["memory"][n], n)
        if used != cpus[:n]:
            print(f"note: likwid-bench load_avx on {n} threads ran on CPUs "
                  f"{cpu_list(used)}, korvane_bench on {cpu_list(cpus[:n])}",
                  file=sys.stderr)

    os.makedirs(out, exist_ok=True)
    png_path = os.path.join(out, "scaling.png")
    json_path = os.path.join(out, "scaling.json")
    brand = brand_of(os.path.join(bin_dir, "korvane_detect"))
    draw(png_path, figures, roof, counts, sizes, l2,
         f"korvane kernels on every core at once: {brand}, CPUs "
         f"{cpu_list(cpus)}")
    print_tables(figures, roof, counts, sizes, l2)
    if shared:
        print("disturbed: some thread shared its CPU (ran under "
              f"{ON_CPU:.0%} of the real time) in every repetition of: " +
              ", ".join(name_of(*key) for key in shared))
    result = {"processor": brand, "cpus": cpus, "counts": counts,
              "quick": quick,
              "sizes": {w: {str(n): s for n, s in sizes[w].items()}
                        for w in SETS},
              "bytes_per_second": {
                  w: {k: {str(n): r for n, r in figures[w][k].items()}
                      for k in kernels} for w in SETS},
              "likwid_load_avx_memory": {str(n): r for n, r in roof.items()},
              "disturbed": [name_of(*key) for key in shared]}

    status = 0
    if quick:
        print("targets: not checked (--quick)")
    else:
        n = counts[-1]
        missed, disturbed, pairs = check_targets(bench, sizes, n, cpus)
        result["targets"] = pairs
        if disturbed:
            print("disturbed, so not judged (far off after measuring again; "
                  "run again on quiet CPUs): " + "; ".join(disturbed))
        if missed:
            print("targets missed: " + "; ".join(missed))
        if missed or disturbed:
            status = 1
        else:
            print(f"targets met: korvane_avx_4loop at 95 % of likwid-bench "
                  f"sum_sp_avx or more on {n} threads, in L2 and in memory")
    with open(json_path, "w") as f:
        json.dump(result, f, indent=1)
    print(f"wrote {png_path} (picture) and {json_path} (its figures)")
    return status


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("out", help="folder for scaling.png and scaling.json")
    parser.add_argument("--bin", default=default_bin(
        here, ("korvane_detect", "korvane_bench")),
        help="folder holding korvane_detect and korvane_bench")
    parser.add_argument("--quick", action="store_true",
                        help="two thread counts, short repetitions, no "
                        "targets")
    args = parser.parse_args()
    return run(args.out, args.bin, args.quick)


if __name__ == "__main__":
    sys.exit(main())
