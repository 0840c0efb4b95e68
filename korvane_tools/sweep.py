"""Sweeps the working set of korvane's kernels and draws where each one
meets the caches and memory.

korvane_bench times each kernel korvane runs here on the first BYTES of one
large buffer (benchmarks KERNEL/BYTES, 4 KiB up to at least 256 MiB and
four times the largest cache, two sizes per octave). This command, pinned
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

--threads N (or all: every allowed CPU) runs the same sweep with N threads
(benchmarks KERNEL/BYTES/real_time/threads:N): one working set split into
one slice per thread, thread i pinned by korvane_bench to the i-th CPU
this process may run on (taskset chooses them), rates for all threads
together; the caches marked are those of the CPUs used, added up. It checks
no target.

--scaling OUT hands the run over to korvane_scaling: all threads' rate
against the thread count, in the second-level caches and in memory.
"""

import os
import re
import statistics
import sys

from . import cli, machine, programs, scaling, style
from .exits import Usage
from .levels import SWEEP_NAMES, human, inside, plateaus, sweep_sizes
from .remeasure import far_off, remark, settle
from .targets import Tally, verdict

M = 1048576
# Three sizes for a run that only shows the command works: the first-level
# cache, and two that lie in the next levels on most processors.
QUICK_SIZES = (16384, 262144, 4194304)
FIGURE_PIXELS = (900, 540)
KORVANE_RANGE = 0.05
LIKWID_SHARE = 0.95
NAME = "korvane_sweep"


def best_points(data):
    """{kernel: {bytes: (best items/s, best bytes/s)}} over the
    repetitions. Several threads: the whole set over the wall time of all
    of them (Google Benchmark's own rates divide by the mean of their
    times)."""
    points = {}
    for b in programs.records(data):
        name = b.get("run_name", b["name"])
        if "/" not in name:
            continue
        kernel, size = name.split("/")[:2]
        old = points.setdefault(kernel, {}).get(int(size), (0.0, 0.0))
        rate = b.get("wall_bytes_per_second", b["bytes_per_second"])
        items = rate / 4 if "wall_bytes_per_second" in b else b["items_per_second"]
        points[kernel][int(size)] = (max(old[0], items), max(old[1], rate))
    return points


def thread_count(asked, allowed):
    """--threads as a number of threads, or one line and exit status 2."""
    count = len(allowed) if asked == "all" else None
    if count is None and re.fullmatch(r"[0-9]+", asked):
        count = int(asked)
    if count is None or not 1 <= count <= len(allowed):
        raise Usage(
            f"--threads {asked}: give 1 to {len(allowed)} or all; this process "
            f"may run on {machine.cpus_text(allowed)}"
        )
    return count


def draw(path, points, cache_list, title):
    import matplotlib.ticker

    fig, ax = style.figure(FIGURE_PIXELS)
    kernels = list(points)
    for kernel in kernels:
        sizes = sorted(points[kernel])
        ax.plot(
            sizes,
            [points[kernel][s][0] / M for s in sizes],
            color=style.color_of(kernel, kernels),
            linewidth=2,
            marker=".",
            label=kernel,
        )
    ax.set_xscale("log", base=2)
    ax.xaxis.set_major_locator(matplotlib.ticker.LogLocator(base=4))
    ax.xaxis.set_major_formatter(
        matplotlib.ticker.FuncFormatter(lambda x, _: human(int(x)))
    )
    ax.set_yscale("log")
    for name, size in cache_list:
        ax.axvline(size, color="0.5", linestyle="--", linewidth=1)
        ax.annotate(
            f"{name} {human(size)}",
            (size, 1),
            xycoords=("data", "axes fraction"),
            xytext=(3, -12),
            textcoords="offset points",
            fontsize=9,
            color="0.3",
        )
    ax.set_xlabel("working set (bytes)")
    ax.set_ylabel("M/s (2^20 floats per second)")
    gb = ax.secondary_yaxis(
        "right", functions=(lambda m: m * M * 4 / 1e9, lambda g: g * 1e9 / 4 / M)
    )
    gb.set_ylabel("GB/s")
    ax.set_title(title, fontsize=11)
    ax.grid(True, which="major", alpha=0.3)
    # Below the plot, where it hides no line.
    ax.legend(
        loc="upper center",
        bbox_to_anchor=(0.5, -0.13),
        ncol=5,
        fontsize=8,
        frameon=False,
    )
    fig.tight_layout()
    style.save(fig, path)


def table(points, cache_list):
    """The plateau of each kernel in each level, as lines."""
    levels = plateaus(cache_list)
    lines = [
        f"{'kernel':<18}" + "".join(f"{name:>22}" for name, _, _ in levels),
        f"{'':<18}" + "".join(f"{'M/s':>12}{'GB/s':>10}" for _ in levels),
    ]
    for kernel in points:
        row = f"{kernel:<18}"
        for _, low, high in levels:
            rates = [points[kernel][s] for s in points[kernel] if low <= s <= high]
            if rates:
                items = statistics.median(r[0] for r in rates)
                row += f"{items / M:>12.0f}{items * 4 / 1e9:>10.1f}"
            else:
                row += f"{'-':>12}{'-':>10}"
        lines.append(row)
    return lines


def measure_and_draw(command, args, pattern, repetitions, min_time, cache_list, title):
    """Runs the sweep's benchmarks that pattern names, writes their JSON and
    the picture into args.out and prints the table; returns the points and
    the paths of the picture and the JSON."""
    os.makedirs(args.out, exist_ok=True)
    json_path = os.path.join(args.out, "sweep.json")
    png_path = os.path.join(args.out, "sweep.png")
    bench = command.path(args, "korvane_bench")
    data = programs.bench(bench, pattern, repetitions, min_time, json_path)
    points = best_points(data)
    brand = programs.brand(command.path(args, "korvane_detect"))
    draw(png_path, points, cache_list, title(brand))
    print("\n".join(table(points, cache_list)))
    return points, png_path, json_path


def threads_sweep(command, args, count):
    """The sweep with count threads: picture, JSON and table, no targets."""
    bench = command.path(args, "korvane_bench")
    cpus = machine.allowed_cpus()[:count]
    cache_list = machine.caches(cpus)
    suffix = f"/real_time/threads:{count}"
    sizes = sweep_sizes(programs.listed(bench, f"{suffix}$"))
    asked = [s for s in QUICK_SIZES if s in sizes] if args.quick else sizes
    if args.quick and not asked:
        asked = sizes[:1]
    pattern = "^korvane_[a-z0-9_]+/(" + "|".join(map(str, asked)) + ")" + suffix + "$"
    repetitions, min_time = (1, 0.01) if args.quick else (3, 0.2)
    threads = "1 thread" if count == 1 else f"{count} threads"
    where = f"{threads} on CPUs {machine.cpu_list(cpus)}"
    _, png_path, json_path = measure_and_draw(
        command,
        args,
        pattern,
        repetitions,
        min_time,
        cache_list,
        lambda brand: f"korvane kernels by working set, {where}: {brand}",
    )
    print(
        f"wrote {png_path} (picture) and {json_path} (Google Benchmark's "
        f"JSON) for {len(asked)} sizes, {where}"
    )
    print(
        "targets: not checked with --threads (the one-thread sweep and "
        "--scaling check theirs)"
    )
    return 0


def check_16k(korvane, bench, points, tally):
    """The 16 KiB point of every kernel against korvane's own figure."""
    _, mine, _ = programs.korvane(korvane)
    kernels = [k for k in points if k in mine]

    def measure(chosen):
        """korvane and the sweep's 16 KiB point again: {kernel: (sweep M/s,
        korvane M/s)}."""
        _, again, _ = programs.korvane(korvane)
        pattern = "^(" + "|".join(chosen) + ")/16384$"
        best = best_points(programs.bench(bench, pattern, 3, 0.2))
        return {k: (best[k][16384][0] / M, again[k]) for k in chosen}

    first = {k: (points[k][16384][0] / M, mine[k]) for k in kernels}
    figures, times, off = settle(measure, first, lambda _, f: far_off(f[0] / f[1]))
    print("16 KiB point against korvane's own figure, same run:")
    for kernel in kernels:
        ours, theirs = figures[kernel]
        ratio = ours / theirs
        print(
            f"  {kernel:<18} sweep {ours:>8.0f} M/s  korvane "
            f"{theirs:>8.0f} M/s  ratio {ratio:.3f}"
            f"{remark(times[kernel], kernel in off)}"
        )
        tally.judge(
            f"{kernel} at 16 KiB: {ratio:.3f} of korvane", ratio, spread=KORVANE_RANGE
        )


def check_likwid(bench, cache_list, sizes, tally):
    """korvane_avx_4loop against likwid-bench's sum_sp_avx in L2, L3 and
    memory, both on the CPU likwid-bench pins itself to."""
    _, likwid_cpu = programs.likwid("sum_sp_avx", 16384)
    likwid_cpu = likwid_cpu[0]
    # likwid-bench pins itself to its domain's first hardware thread: both
    # sides run there.
    machine.restrict([likwid_cpu])
    levels = {}
    for level in ("L2", "L3", "memory"):
        size = inside(level, cache_list, sizes)
        if size is None:
            tally.missed.append(f"no sweep size inside {level}")
        else:
            levels[level] = size

    def measure(chosen):
        """Both sides alternated, three times: {level: (median bytes/s of
        korvane_bench, of likwid-bench)}."""
        result = {}
        for level in chosen:
            size = levels[level]
            ours, theirs = [], []
            for _ in range(3):
                data = programs.bench(bench, f"^korvane_avx_4loop/{size}$", 1, 0.5)
                ours.append(best_points(data)["korvane_avx_4loop"][size][1])
                theirs.append(programs.likwid("sum_sp_avx", size)[0])
            result[level] = (statistics.median(ours), statistics.median(theirs))
        return result

    figures, times, off = settle(
        measure, measure(list(levels)), lambda _, f: far_off(f[0] / f[1])
    )
    print(
        f"korvane_avx_4loop against likwid-bench sum_sp_avx, both on CPU "
        f"{likwid_cpu}, alternated, median of three:"
    )
    for level, size in levels.items():
        ours, theirs = figures[level]
        share = ours / theirs
        print(
            f"  {level:<7} {human(size):>8}  korvane_bench "
            f"{ours / 1e9:6.1f} GB/s  likwid-bench {theirs / 1e9:6.1f} GB/s"
            f"  share {share:.1%}{remark(times[level], level in off)}"
        )
        tally.judge(f"{level}: {share:.1%} of likwid-bench", share, LIKWID_SHARE)


def sweep(command, args):
    if args.scaling is not None:
        if args.out or args.threads or args.cpu is not None:
            raise Usage(
                "--scaling takes no folder, --threads or --cpu besides its own OUT"
            )
        again = [args.scaling] + (["--quick"] if args.quick else [])
        if command.given_bin:
            again += ["--bin", args.bin]
        return scaling.main(again, command.installed)
    if args.out is None:
        raise Usage("the folder for sweep.png and sweep.json is required (see --help)")
    count = None
    if args.threads is not None:
        count = thread_count(args.threads, machine.allowed_cpus())
        if args.cpu is not None:
            raise Usage(
                "--cpu is for one thread; --threads runs on the first N allowed "
                "CPUs (restrict them with taskset)"
            )
    command.need(args, likwid=not args.quick and count is None)
    if count is not None:
        return threads_sweep(command, args, count)
    bench = command.path(args, "korvane_bench")
    cpu = machine.pin(args.cpu)
    print(f"pinned to CPU {cpu}")
    cache_list = machine.caches([cpu])
    sizes = sweep_sizes(programs.listed(bench, SWEEP_NAMES))
    if args.quick:
        asked = [s for s in QUICK_SIZES if s in sizes]
        pattern = SWEEP_NAMES + "(" + "|".join(map(str, asked)) + ")$"
        repetitions, min_time = 1, 0.01
    else:
        # One thread only: not the benchmarks of several threads.
        asked, pattern, repetitions, min_time = (
            sizes,
            SWEEP_NAMES + "[0-9]+$",
            3,
            0.2,
        )
    points, png_path, json_path = measure_and_draw(
        command,
        args,
        pattern,
        repetitions,
        min_time,
        cache_list,
        lambda brand: f"korvane kernels by working set: {brand} (CPU {cpu})",
    )
    print(
        f"wrote {png_path} (picture) and {json_path} (Google Benchmark's "
        f"JSON) for {len(asked)} sizes"
    )
    if args.quick:
        return verdict([], [], "", quick=True)
    tally = Tally()
    check_16k(command.path(args, "korvane"), bench, points, tally)
    if "korvane_avx_4loop" not in points:
        tally.missed.append("korvane_avx_4loop does not run here")
    else:
        check_likwid(bench, cache_list, sizes, tally)
    return tally.verdict(
        "every 16 KiB point within 5 % of korvane, korvane_avx_4loop at 95 % of "
        "likwid-bench or more in L2, L3 and memory"
    )


def main(argv=None, installed=False):
    command = cli.Command(
        NAME,
        __doc__,
        ("korvane", "korvane_detect", "korvane_bench"),
        installed,
        quick="three sizes, short repetitions, no targets",
    )
    command.add("out", nargs="?", help="folder for sweep.png and sweep.json")
    command.add(
        "--cpu",
        type=int,
        default=None,
        help="the CPU to run on (default: the first allowed)",
    )
    command.add(
        "--threads",
        metavar="N|all",
        default=None,
        help="the sweep with N threads, each on its own allowed CPU (all: every "
        "allowed CPU)",
    )
    command.add(
        "--scaling",
        metavar="OUT",
        default=None,
        help="the scaling run instead (korvane_scaling): scaling.png and "
        "scaling.json in OUT",
    )
    return command.run(lambda args: sweep(command, args), argv)


if __name__ == "__main__":
    sys.exit(main())
