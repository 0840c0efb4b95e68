"""Draws how fast all of this processor's cores sum together, against the
number of cores, in their second-level caches and in memory.

korvane_bench splits one working set into one slice per thread and pins
thread i to the i-th CPU this process may run on (benchmarks
KERNEL/BYTES/real_time/threads:N, for N = 1, 2, 4, 8, ... and every
allowed CPU). This command runs each kernel at every thread count on two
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
shared their CPUs in every repetition are measured again too, and named.
Beside it the run prints load_avx, and the thread count from which the
memory set grows by 5 % or less per step. --quick runs two thread counts
(1 and every CPU) with short repetitions, checks no target and needs no
likwid-bench: that only shows it works.
"""

import json
import os
import statistics
import sys

from . import cli, machine, programs, style
from .bounds import stops_paying
from .exits import Failed, Usage
from .levels import human, l2_sets, thread_key, thread_name, thread_points, top_sizes
from .remeasure import far_off, remark, settle
from .targets import Tally, verdict

FIGURE_PIXELS = (1200, 500)
LIKWID_SHARE = 0.95
# Below this share of its real time on its CPU, a thread was held up by
# something else on the machine.
ON_CPU = 0.95
SETS = ("L2", "memory")
NAME = "korvane_scaling"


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
    thread lagged."""
    runs = {}
    for name, found in programs.by_name(data).items():
        runs[thread_key(name)] = [
            (b["wall_bytes_per_second"], on_cpu(b) >= ON_CPU) for b in found
        ]
    best = {}
    for key, found in runs.items():
        alone = [rate for rate, own in found if own]
        best[key] = (
            (max(alone), False) if alone else (max(rate for rate, _ in found), True)
        )
    return best


def set_sizes(points, l2, counts):
    """{set: {threads: bytes}}: the largest registered size with each slice
    at most half of the L2, and the top size."""
    inside = l2_sets(points, l2, counts)
    for n, size in inside.items():
        if size is None:
            raise Usage(f"no size of {n} threads lies inside their L2")
    return {"L2": inside, "memory": top_sizes(points, counts)}


def draw(path, figures, roof, counts, sizes, l2, title):
    import matplotlib.ticker

    fig, axes = style.figure(FIGURE_PIXELS, ncols=2)
    kernels = list(figures["L2"])
    titles = {
        "L2": f"L2 set: each thread's slice at most half of its {human(l2)} L2",
        "memory": f"memory set: {human(sizes['memory'][counts[-1]])} split over "
        "the threads",
    }
    for ax, which in zip(axes, SETS):
        for kernel in kernels:
            ax.plot(
                counts,
                [figures[which][kernel][n] / 1e9 for n in counts],
                color=style.color_of(kernel, kernels),
                linewidth=2,
                marker=".",
                label=kernel if which == "L2" else None,
            )
        if which == "memory" and roof:
            ax.plot(
                counts,
                [roof[n] / 1e9 for n in counts],
                color="black",
                linestyle="--",
                linewidth=1.5,
                marker="x",
                label="likwid-bench load_avx",
            )
            ax.set_ylim(bottom=0)
        ax.set_xscale("log", base=2)
        ax.xaxis.set_major_locator(matplotlib.ticker.FixedLocator(counts))
        ax.xaxis.set_major_formatter(
            matplotlib.ticker.FixedFormatter([str(n) for n in counts])
        )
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
    style.save(fig, path)


def tables(figures, roof, counts, sizes, l2):
    """Both sets' tables, as lines."""
    heads = {
        "L2": f"L2 set: each slice at most half of its {human(l2)} L2",
        "memory": f"memory set: {human(sizes['memory'][counts[-1]])}",
    }
    lines = []
    for which in SETS:
        lines.append(f"{heads[which]}, GB/s of all threads together")
        lines.append(
            f"{'threads':<22}"
            + "".join(f"{n:>10}" for n in counts)
            + ("   more cores stop paying at" if which == "memory" else "")
        )
        lines.append(
            f"{'working set':<22}"
            + "".join(f"{human(sizes[which][n]):>10}" for n in counts)
        )
        rows = dict(figures[which])
        if which == "memory" and roof:
            rows["likwid-bench load_avx"] = roof
        for kernel, rates in rows.items():
            line = f"{kernel:<22}" + "".join(f"{rates[n] / 1e9:>10.1f}" for n in counts)
            if which == "memory":
                at = stops_paying(rates, counts)
                line += f"   {at if at else 'still growing at ' + str(counts[-1])}"
            lines.append(line)
    return lines


def check_targets(bench, sizes, n, cpus, tally):
    """korvane_avx_4loop against likwid-bench at n threads in both sets:
    the pairs' figures."""

    def measure(chosen):
        """Both sides alternated, three times: {set: (median bytes/s of
        korvane_bench, of likwid-bench, load_avx, whether a thread of
        korvane_bench shared its CPU)}."""
        result = {}
        for which in chosen:
            size = sizes[which][n]
            ours, theirs, shared = [], [], False
            name = thread_name("korvane_avx_4loop", size, n)
            for _ in range(3):
                data = programs.bench(bench, f"^{name}$", 1, 0.5)
                rate, was_shared = best_rates(data)[("korvane_avx_4loop", size, n)]
                ours.append(rate)
                shared = shared or was_shared
                rate, used = programs.likwid("sum_sp_avx", size, n)
                if sorted(used) != cpus:
                    raise Failed(
                        "likwid-bench",
                        f"ran on CPUs {machine.cpu_list(used)}, not "
                        f"{machine.cpu_list(cpus)}",
                    )
                theirs.append(rate)
            result[which] = (
                statistics.median(ours),
                statistics.median(theirs),
                programs.likwid("load_avx", size, n)[0],
                shared,
            )
        return result

    figures, times, off = settle(
        measure, measure(list(SETS)), lambda _, f: far_off(f[0] / f[1]) or f[3]
    )
    print(
        f"korvane_avx_4loop against likwid-bench sum_sp_avx, {n} threads "
        f"on CPUs {machine.cpu_list(cpus)}, alternated, median of three:"
    )
    for which in SETS:
        ours, theirs, loads, shared = figures[which]
        share = ours / theirs
        print(
            f"  {which:<7} {human(sizes[which][n]):>8}  korvane_bench "
            f"{ours / 1e9:7.1f} GB/s  sum_sp_avx {theirs / 1e9:7.1f} GB/s"
            f"  share {share:.1%}  (load_avx {loads / 1e9:7.1f} GB/s)"
            f"{remark(times[which], which in off)}"
        )
        tally.judge(
            f"{which}: {share:.1%} of likwid-bench", share, LIKWID_SHARE, shared=shared
        )
    pairs = {
        w: {
            "korvane_bench": figures[w][0],
            "sum_sp_avx": figures[w][1],
            "load_avx": figures[w][2],
        }
        for w in SETS
    }
    return pairs


def scaling(command, args):
    command.need(args, likwid=not args.quick)
    bench = command.path(args, "korvane_bench")
    if not args.quick:
        # likwid-bench runs its threads on its domain's CPUs: korvane_bench
        # runs on the same ones.
        machine.restrict(programs.likwid_domain())
    cpus = machine.allowed_cpus()
    points, kernels = thread_points(programs.listed(bench, "/threads:"))
    counts = sorted({t for _, _, t in points})
    if args.quick:
        counts = sorted({counts[0], counts[-1]})
    l2 = dict(machine.caches(cpus[:1])).get("L2")
    if not l2:
        raise Usage("no second-level cache found in sysfs")
    sizes = set_sizes(points, l2, counts)
    repetitions, min_time = (1, 0.01) if args.quick else (3, 0.2)
    print(
        f"{len(kernels) * len(counts) * 2} benchmarks: {len(kernels)} kernels x "
        f"{len(counts)} thread counts x 2 sets, on CPUs {machine.cpu_list(cpus)}"
    )

    def measure(keys):
        chosen = [thread_name(*key) for key in keys]
        pattern = "^(" + "|".join(chosen) + ")$"
        return best_rates(programs.bench(bench, pattern, repetitions, min_time))

    keys = [(k, sizes[w][n], n) for w in SETS for n in counts for k in kernels]
    best = measure(keys)
    if not args.quick:
        # A point where some thread shared its CPU in every repetition is
        # measured again, as a pair far off is.
        best, _, shared = settle(measure, best, lambda _, f: f[1])
    else:
        shared = [key for key in keys if best[key][1]]
    figures = {
        w: {k: {n: best[(k, sizes[w][n], n)][0] for n in counts} for k in kernels}
        for w in SETS
    }
    roof = {}
    for n in [] if args.quick else counts:
        roof[n], used = programs.likwid("load_avx", sizes["memory"][n], n)
        if sorted(used) != cpus[:n]:
            print(
                f"note: likwid-bench load_avx on {n} threads ran on CPUs "
                f"{machine.cpu_list(used)}, korvane_bench on "
                f"{machine.cpu_list(cpus[:n])}",
                file=sys.stderr,
            )

    os.makedirs(args.out, exist_ok=True)
    png_path = os.path.join(args.out, "scaling.png")
    json_path = os.path.join(args.out, "scaling.json")
    brand = programs.brand(command.path(args, "korvane_detect"))
    draw(
        png_path,
        figures,
        roof,
        counts,
        sizes,
        l2,
        f"korvane kernels on every core at once: {brand}, CPUs "
        f"{machine.cpu_list(cpus)}",
    )
    print("\n".join(tables(figures, roof, counts, sizes, l2)))
    if shared:
        print(
            "disturbed: some thread shared its CPU (ran under "
            f"{ON_CPU:.0%} of the real time) in every repetition of: "
            + ", ".join(thread_name(*key) for key in shared)
        )
    result = {
        "processor": brand,
        "cpus": cpus,
        "counts": counts,
        "quick": args.quick,
        "sizes": {w: {str(n): s for n, s in sizes[w].items()} for w in SETS},
        "bytes_per_second": {
            w: {k: {str(n): r for n, r in figures[w][k].items()} for k in kernels}
            for w in SETS
        },
        "likwid_load_avx_memory": {str(n): r for n, r in roof.items()},
        "disturbed": [thread_name(*key) for key in shared],
    }
    if args.quick:
        status = verdict([], [], "", quick=True)
    else:
        n = counts[-1]
        tally = Tally()
        result["targets"] = check_targets(bench, sizes, n, cpus, tally)
        status = tally.verdict(
            f"korvane_avx_4loop at 95 % of likwid-bench sum_sp_avx or more on "
            f"{n} threads, in L2 and in memory",
            again="quiet CPUs",
        )
    with open(json_path, "w") as f:
        json.dump(result, f, indent=1)
    print(f"wrote {png_path} (picture) and {json_path} (its figures)")
    return status


def main(argv=None, installed=False):
    command = cli.Command(
        NAME,
        __doc__,
        ("korvane_detect", "korvane_bench"),
        installed,
        quick="two thread counts, short repetitions, no targets",
    )
    command.add("out", help="folder for scaling.png and scaling.json")
    return command.run(lambda args: scaling(command, args), argv)


if __name__ == "__main__":
    sys.exit(main())
