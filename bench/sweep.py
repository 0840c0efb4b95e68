#!/usr/bin/env python3
"""Sweeps the working set of korvane's kernels and draws where each one
meets the caches and memory.

korvane_bench times each kernel korvane runs here on the first BYTES of one
large buffer (benchmarks KERNEL/BYTES, 4 KiB up to at least 256 MiB and
four times the largest cache, two sizes per octave). This script, pinned
with everything it starts to one CPU, writes into OUT:

  sweep.png   throughput against working-set size, one line per kernel,
              this machine's caches marked
  sweep.json  Google Benchmark's own JSON of the run

and prints, per kernel, the rate in each level's plateau (L1, L2, L3,
memory) in M/s (2^20 floats per second) and GB/s. Each point is the best
of three repetitions, as korvane keeps the best of three rounds.

A full run also checks its targets and exits 1 if one is missed: the
16 KiB point of each kernel within 5 % of korvane's own figure in the same
run, and korvane_avx_4loop in the second-level cache, the last-level cache
and memory at 95 % or more of likwid-bench's sum_sp_avx at the same
working set (alternated, median of three). --quick runs three sizes with
short repetitions and checks no target: that only shows it works.

A pair whose share (korvane_bench against korvane, or against likwid-bench)
lies above 110 % or below 90 % is measured again, up to three times, and
the report says so; a share that stays that far off is reported as
disturbed, not as met.

Started without matplotlib, korvane, korvane_detect, korvane_bench or (for
a full run) likwid-bench, it says so in one line, naming the Debian package
that provides the missing piece, and exits 2 before measuring anything.

--threads N (or all: every allowed CPU) runs the same sweep with N threads
(benchmarks KERNEL/BYTES/real_time/threads:N): one working set split into
one slice per thread, thread i pinned by korvane_bench to the i-th CPU
this process may run on (taskset chooses them), rates for all threads
together; the caches marked are those of the CPUs used, added up. It checks
no target. A count above the allowed CPUs, 0 or no number is named in one
line with the number of CPUs allowed, exit status 2, before anything runs.

--scaling OUT hands over to scaling.py: all threads' rate against the
thread count, in the second-level caches and in memory.
"""
import argparse
import glob
import json
import os
import re
import shutil
import statistics
import subprocess
import sys

from compare import (M, default_bin, far_off, missing, pin, remark,
                     require_programs, run_korvane, settle)

# Three sizes for a run that only shows the script works: the first-level
# cache, and two that lie in the next levels on most processors.
QUICK_SIZES = (16384, 262144, 4194304)
FIGURE_INCHES = (9, 5.4)
FIGURE_DPI = 100
FIGURE_PIXELS = (900, 540)
KORVANE_RANGE = 0.05
LIKWID_SHARE = 0.95
# korvane's own kernels over the working set, KERNEL/BYTES; korvane_bench's
# other names with a slash (limit/..., the ladder's KIND_acc/A/BYTES) are
# not the sweep's.
SWEEP_NAMES = "^korvane_[a-z0-9_]+/"


def caches(cpu):
    """This CPU's data and unified caches as [(name, bytes)], smallest
    first, from Linux's sysfs cache entries."""
    found = {}
    for index in glob.glob(f"/sys/devices/system/cpu/cpu{cpu}/cache/index*"):
        def read(name):
            with open(os.path.join(index, name)) as f:
                return f.read().strip()
        try:
            kind, level, size = read("type"), read("level"), read("size")
        except OSError:
            continue
        if kind not in ("Data", "Unified"):
            continue
        unit = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}.get(size[-1], 1)
        found[f"L{level}"] = int(size.rstrip("KMG")) * unit
    return sorted(found.items(), key=lambda c: c[1])


def sweep_sizes(bench):
    """The working-set sizes korvane_bench registers, from its own list."""
    names = subprocess.run([bench, "--benchmark_list_tests=true",
                            f"--benchmark_filter={SWEEP_NAMES}"],
                           capture_output=True, text=True,
                           check=True).stdout.split()
    return sorted({int(name.split("/")[1]) for name in names})


def plateaus(cache_list):
    """The sizes that lie well inside each level: [(level, low, high)]."""
    bounds, low = [], 0
    for name, size in cache_list:
        bounds.append((name, low, size // 2))
        low = 2 * size
    bounds.append(("memory", 4 * cache_list[-1][1] if cache_list else 1 << 28,
                   float("inf")))
    return bounds


def inside(level, cache_list, sizes):
    """The largest sweep size in the plateau of level, or None."""
    for name, low, high in plateaus(cache_list):
        if name == level:
            fits = [s for s in sizes if low <= s <= high]
            return max(fits) if fits else None
    return None


def run_bench(bench, pattern, repetitions, min_time, out=None):
    command = [bench, f"--benchmark_filter={pattern}",
               f"--benchmark_repetitions={repetitions}",
               f"--benchmark_min_time={min_time}", "--benchmark_format=json"]
    text = subprocess.run(command, capture_output=True, text=True,
                          check=True).stdout
    data = json.loads(text)
    if out:
        with open(out, "w") as f:
            f.write(text)
    return data


def best_points(data):
    """{kernel: {bytes: (best items/s, best bytes/s)}} over the
    repetitions."""
    points = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate":
            continue
        name = b.get("run_name", b["name"])
        if "/" not in name:
            continue
        kernel, size = name.split("/")[:2]
        old = points.setdefault(kernel, {}).get(int(size), (0.0, 0.0))
        # Several threads: the whole set over the wall time of all of them
        # (Google Benchmark's own rates divide by the mean of their times).
        rate = b.get("wall_bytes_per_second", b["bytes_per_second"])
        items = rate / 4 if "wall_bytes_per_second" in b else \
            b["items_per_second"]
        points[kernel][int(size)] = (max(old[0], items), max(old[1], rate))
    return points


def brand_of(detect):
    out = subprocess.run([detect], capture_output=True, text=True).stdout
    m = re.search(r"^cpu: (.*)$", out, re.M)
    return m.group(1).strip() if m else "unknown processor"


def human(size):
    for unit, shift in (("GiB", 30), ("MiB", 20), ("KiB", 10)):
        if size >= 1 << shift and size % (1 << shift) == 0:
            return f"{size >> shift} {unit}"
    return f"{size} B"


def color_of(kernel, kernels):
    """Each kernel's colour: matplotlib's own cycle, in korvane's order."""
    return f"C{kernels.index(kernel)}"


def allowed_cpus():
    return sorted(os.sched_getaffinity(0))


def cpu_list(cpus):
    """CPUs as a short list: 0-7,9."""
    runs, start = [], None
    for i, cpu in enumerate(cpus):
        if start is None:
            start = cpu
        if i + 1 == len(cpus) or cpus[i + 1] != cpu + 1:
            runs.append(f"{start}" if start == cpu else f"{start}-{cpu}")
            start = None
    return ",".join(runs)


def thread_count(asked, allowed):
    """--threads as a number of threads, or one line and exit 2."""
    count = len(allowed) if asked == "all" else None
    if count is None and re.fullmatch(r"[0-9]+", asked):
        count = int(asked)
    if count is None or not 1 <= count <= len(allowed):
        script = os.path.basename(sys.argv[0])
        cpus = f"{len(allowed)} CPU" + ("s" if len(allowed) > 1 else "")
        print(f"{script}: --threads {asked}: give 1 to {len(allowed)} or "
              f"all; this process may run on {cpus} ({cpu_list(allowed)})",
              file=sys.stderr)
        sys.exit(2)
    return count


def shared_caches(cpus):
    """The data and unified caches of these CPUs as [(name, bytes)],
    smallest first: each level's size added up over its distinct copies
    (a private cache counts once per CPU, a shared one once)."""
    found = {}
    for cpu in cpus:
        for index in glob.glob(f"/sys/devices/system/cpu/cpu{cpu}/cache/"
                               "index*"):
            def read(name):
                with open(os.path.join(index, name)) as f:
                    return f.read().strip()
            try:
                kind, level, size = read("type"), read("level"), read("size")
                shared = read("shared_cpu_list")
            except OSError:
                continue
            if kind not in ("Data", "Unified"):
                continue
            unit = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}.get(size[-1], 1)
            found.setdefault(f"L{level}", {})[shared] = (
                int(size.rstrip("KMG")) * unit)
    totals = [(name, sum(copies.values())) for name, copies in found.items()]
    return sorted(totals, key=lambda c: c[1])


def measure_and_draw(args, pattern, repetitions, min_time, cache_list,
                     title):
    """Runs the sweep's benchmarks that pattern names, writes their JSON and
    the picture into args.out and prints the table; returns the points and
    the paths of the picture and the JSON."""
    os.makedirs(args.out, exist_ok=True)
    json_path = os.path.join(args.out, "sweep.json")
    png_path = os.path.join(args.out, "sweep.png")
    bench = os.path.join(args.bin, "korvane_bench")
    points = best_points(run_bench(bench, pattern, repetitions, min_time,
                                   json_path))
    brand = brand_of(os.path.join(args.bin, "korvane_detect"))
    draw(png_path, points, cache_list, title(brand))
    print_table(points, cache_list)
    return points, png_path, json_path


def threads_sweep(args, count):
    """The sweep with count threads: picture, JSON and table, no targets."""
    bench = os.path.join(args.bin, "korvane_bench")
    cpus = allowed_cpus()[:count]
    cache_list = shared_caches(cpus)
    suffix = f"/real_time/threads:{count}"
    names = subprocess.run([bench, "--benchmark_list_tests=true",
                            f"--benchmark_filter={suffix}$"],
                           capture_output=True, text=True,
                           check=True).stdout.split()
    sizes = sorted({int(name.split("/")[1]) for name in names})
    asked = [s for s in QUICK_SIZES if s in sizes] if args.quick else sizes
    if args.quick and not asked:
        asked = sizes[:1]
    pattern = ("^korvane_[a-z0-9_]+/(" + "|".join(map(str, asked)) + ")" +
               suffix + "$")
    repetitions, min_time = (1, 0.01) if args.quick else (3, 0.2)
    threads = "1 thread" if count == 1 else f"{count} threads"
    _, png_path, json_path = measure_and_draw(
        args, pattern, repetitions, min_time, cache_list,
        lambda brand: f"korvane kernels by working set, {threads} on CPUs "
                      f"{cpu_list(cpus)}: {brand}")
    print(f"wrote {png_path} (picture) and {json_path} (Google Benchmark's "
          f"JSON) for {len(asked)} sizes, {threads} on CPUs {cpu_list(cpus)}")
    print("targets: not checked with --threads (the one-thread sweep and "
          "--scaling check theirs)")
    return 0


def draw(path, points, cache_list, title):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import matplotlib.ticker

    fig, ax = plt.subplots(figsize=FIGURE_INCHES, dpi=FIGURE_DPI)
    kernels = list(points)
    for kernel in kernels:
        sizes = sorted(points[kernel])
        ax.plot(sizes, [points[kernel][s][0] / M for s in sizes],
                color=color_of(kernel, kernels), linewidth=2, marker=".",
                label=kernel)
    ax.set_xscale("log", base=2)
    ax.xaxis.set_major_locator(matplotlib.ticker.LogLocator(base=4))
    ax.xaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(
        lambda x, _: human(int(x))))
    ax.set_yscale("log")
    for name, size in cache_list:
        ax.axvline(size, color="0.5", linestyle="--", linewidth=1)
        ax.annotate(f"{name} {human(size)}", (size, 1), xycoords=("data",
                    "axes fraction"), xytext=(3, -12),
                    textcoords="offset points", fontsize=9, color="0.3")
    ax.set_xlabel("working set (bytes)")
    ax.set_ylabel("M/s (2^20 floats per second)")
    gb = ax.secondary_yaxis("right", functions=(lambda m: m * M * 4 / 1e9,
                                                lambda g: g * 1e9 / 4 / M))
    gb.set_ylabel("GB/s")
    ax.set_title(title, fontsize=11)
    ax.grid(True, which="major", alpha=0.3)
    # Below the plot, where it hides no line.
    ax.legend(loc="upper center", bbox_to_anchor=(0.5, -0.13), ncol=5,
              fontsize=8, frameon=False)
    fig.tight_layout()
    fig.savefig(path, dpi=FIGURE_DPI)
    plt.close(fig)


def print_table(points, cache_list):
    levels = plateaus(cache_list)
    header = f"{'kernel':<18}" + "".join(
        f"{name:>22}" for name, _, _ in levels)
    print(header)
    print(f"{'':<18}" + "".join(f"{'M/s':>12}{'GB/s':>10}" for _ in levels))
    for kernel in points:
        row = f"{kernel:<18}"
        for _, low, high in levels:
            rates = [points[kernel][s] for s in points[kernel]
                     if low <= s <= high]
            if rates:
                items = statistics.median(r[0] for r in rates)
                row += f"{items / M:>12.0f}{items * 4 / 1e9:>10.1f}"
            else:
                row += f"{'-':>12}{'-':>10}"
        print(row)


def likwid_bytes_per_second(size):
    out = subprocess.run(["likwid-bench", "-t", "sum_sp_avx", "-w",
                          f"S0:{size}B:1"], capture_output=True, text=True,
                         check=True).stdout
    rate = float(re.search(r"^MByte/s:\s+([0-9.]+)", out, re.M).group(1))
    thread = int(re.search(r"running on hwthread (\d+)", out).group(1))
    return rate * 1e6, thread


def check_targets(args, points, cache_list, sizes):
    """The missed targets, and the pairs that stayed far off: disturbed."""
    missed, disturbed = [], []
    korvane = os.path.join(args.bin, "korvane")
    bench = os.path.join(args.bin, "korvane_bench")
    _, mine, _ = run_korvane(korvane)
    kernels = [k for k in points if k in mine]

    def measure_16k(chosen):
        """korvane and the sweep's 16 KiB point again: {kernel: (sweep M/s,
        korvane M/s)}."""
        _, again, _ = run_korvane(korvane)
        data = run_bench(bench, "^(" + "|".join(chosen) + ")/16384$", 3, 0.2)
        best = best_points(data)
        return {k: (best[k][16384][0] / M, again[k]) for k in chosen}

    first = {k: (points[k][16384][0] / M, mine[k]) for k in kernels}
    figures, times, off = settle(measure_16k, first,
                                 lambda _, f: far_off(f[0] / f[1]))
    print("16 KiB point against korvane's own figure, same run:")
    for kernel in kernels:
        ours, theirs = figures[kernel]
        ratio = ours / theirs
        print(f"  {kernel:<18} sweep {ours:>8.0f} M/s  korvane "
              f"{theirs:>8.0f} M/s  ratio {ratio:.3f}"
              f"{remark(times[kernel], kernel in off)}")
        if kernel in off:
            disturbed.append(f"{kernel} at 16 KiB: {ratio:.3f} of korvane")
        elif abs(ratio - 1) > KORVANE_RANGE:
            missed.append(f"{kernel} at 16 KiB: {ratio:.3f} of korvane")

    if "korvane_avx_4loop" not in points:
        missed.append("korvane_avx_4loop does not run here")
        return missed, disturbed
    try:
        _, likwid_cpu = likwid_bytes_per_second(16384)
    except (OSError, subprocess.CalledProcessError) as e:
        missed.append(f"likwid-bench did not run: {e}")
        return missed, disturbed
    # likwid-bench pins itself to its domain's first hardware thread: both
    # sides run there.
    os.sched_setaffinity(0, {likwid_cpu})
    levels = {}
    for level in ("L2", "L3", "memory"):
        size = inside(level, cache_list, sizes)
        if size is None:
            missed.append(f"no sweep size inside {level}")
        else:
            levels[level] = size

    def measure_likwid(chosen):
        """Both sides alternated, three times: {level: (median bytes/s of
        korvane_bench, of likwid-bench)}."""
        result = {}
        for level in chosen:
            size = levels[level]
            ours, theirs = [], []
            for _ in range(3):
                data = run_bench(bench, f"^korvane_avx_4loop/{size}$", 1, 0.5)
                ours.append(best_points(data)["korvane_avx_4loop"][size][1])
                theirs.append(likwid_bytes_per_second(size)[0])
            result[level] = (statistics.median(ours),
                             statistics.median(theirs))
        return result

    figures, times, off = settle(measure_likwid, measure_likwid(list(levels)),
                                 lambda _, f: far_off(f[0] / f[1]))
    print(f"korvane_avx_4loop against likwid-bench sum_sp_avx, both on CPU "
          f"{likwid_cpu}, alternated, median of three:")
    for level, size in levels.items():
        ours, theirs = figures[level]
        share = ours / theirs
        print(f"  {level:<7} {human(size):>8}  korvane_bench "
              f"{ours / 1e9:6.1f} GB/s  likwid-bench {theirs / 1e9:6.1f} GB/s"
              f"  share {share:.1%}{remark(times[level], level in off)}")
        if level in off:
            disturbed.append(f"{level}: {share:.1%} of likwid-bench")
        elif share < LIKWID_SHARE:
            missed.append(f"{level}: {share:.1%} of likwid-bench")
    return missed, disturbed


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("out", nargs="?",
                        help="folder for sweep.png and sweep.json")
    parser.add_argument("--bin", default=default_bin(
        here, ("korvane", "korvane_detect", "korvane_bench")),
        help="folder holding korvane, korvane_detect and korvane_bench")
    parser.add_argument("--quick", action="store_true",
                        help="three sizes, short repetitions, no targets")
    parser.add_argument("--cpu", type=int, default=None,
                        help="the CPU to run on (default: the first allowed)")
    parser.add_argument("--threads", metavar="N|all", default=None,
                        help="the sweep with N threads, each on its own "
                        "allowed CPU (all: every allowed CPU)")
    parser.add_argument("--scaling", metavar="OUT", default=None,
                        help="the scaling run instead (scaling.py): "
                        "scaling.png and scaling.json in OUT")
    args = parser.parse_args()

    if args.scaling is not None:
        if args.out or args.threads or args.cpu is not None:
            parser.error("--scaling takes no folder, --threads or --cpu "
                         "besides its own OUT")
        import scaling
        return scaling.run(args.scaling, args.bin, args.quick)
    if args.out is None:
        parser.error("the folder for sweep.png and sweep.json is required")
    count = None
    if args.threads is not None:
        count = thread_count(args.threads, allowed_cpus())
        if args.cpu is not None:
            parser.error("--cpu is for one thread; --threads runs on the "
                         "first N allowed CPUs (restrict them with taskset)")

    # Everything this run will need, before anything is measured.
    require_programs(args.bin, ("korvane", "korvane_detect", "korvane_bench"))
    try:
        import matplotlib  # noqa: F401 (drawn with at the end)
    except ImportError:
        missing("matplotlib")
    if not args.quick and count is None and shutil.which("likwid-bench") is None:
        missing("likwid-bench")
    if count is not None:
        return threads_sweep(args, count)
    bench = os.path.join(args.bin, "korvane_bench")
    cpu = pin(args.cpu)
    print(f"pinned to CPU {cpu}")
    cache_list = caches(cpu)
    sizes = sweep_sizes(bench)
    if args.quick:
        asked = [s for s in QUICK_SIZES if s in sizes]
        pattern = SWEEP_NAMES + "(" + "|".join(map(str, asked)) + ")$"
        repetitions, min_time = 1, 0.01
    else:
        # One thread only: not the benchmarks of several threads.
        asked, pattern, repetitions, min_time = (
            sizes, SWEEP_NAMES + "[0-9]+$", 3, 0.2)

    points, png_path, json_path = measure_and_draw(
        args, pattern, repetitions, min_time, cache_list,
        lambda brand: f"korvane kernels by working set: {brand} (CPU {cpu})")
    print(f"wrote {png_path} (picture) and {json_path} (Google Benchmark's "
          f"JSON) for {len(asked)} sizes")

    if args.quick:
        print("targets: not checked (--quick)")
        return 0
    missed, disturbed = check_targets(args, points, cache_list, sizes)
    if disturbed:
        print("disturbed, so not judged (far off after measuring again; run "
              "again on a quiet CPU): " + "; ".join(disturbed))
    if missed:
        print("targets missed: " + "; ".join(missed))
    if missed or disturbed:
        return 1
    print("targets met: every 16 KiB point within 5 % of korvane, "
          "korvane_avx_4loop at 95 % of likwid-bench or more in L2, L3 and "
          "memory")
    return 0


if __name__ == "__main__":
    sys.exit(main())
