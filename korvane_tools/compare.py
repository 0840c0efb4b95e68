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

Both programs run on one CPU for the whole comparison (by default the
first one allowed, or --cpu N): the CPUs of a shared or hybrid machine can
differ in speed at the same moment, and an unpinned comparison would hold
two machines against each other.
"""

import statistics
import sys

from . import cli, machine, programs
from .remeasure import FAR_OFF, REMEASURES, far_off, remark, settle
from .targets import verdict

M = 1048576
RATIO_RANGE = (0.95, 1.05)
MIN_SHARE_OF_BOUND = 0.90
MAX_WALL_SECONDS = 8.0
NAME = "korvane_compare"


def gbench(path, min_time, repetitions):
    """The 16 KiB benchmarks only, not the working-set sweep (KERNEL/BYTES):
    {kernel: best M/s} over the repetitions, and {kernel: bound}, the
    lanes times accumulators korvane_bench reports for each."""
    data = programs.bench(path, "^korvane_[a-z0-9_]+$", repetitions, min_time)
    best, bounds = {}, {}
    for name, runs in programs.by_name(data).items():
        best[name] = max(b["items_per_second"] for b in runs) / M
        bounds[name] = round(runs[0]["lanes"] * runs[0]["accumulators"])
    return best, bounds


def judge(rows, kernels, disturbed):
    """The targets missed by the table's rows."""
    missed = []
    for k in kernels:
        if k in disturbed:
            continue
        _, _, ratio, _, share = rows[k]
        if not RATIO_RANGE[0] <= ratio <= RATIO_RANGE[1]:
            missed.append(f"{k}: korvane/gbench {ratio:.3f}")
        if k != "korvane_base" and share < MIN_SHARE_OF_BOUND:
            missed.append(f"{k}: {share:.1%} of its bound")
    return missed


def compare(command, args):
    command.need(args, matplotlib=False)
    cpu = machine.pin(args.cpu)
    korvane = command.path(args, "korvane")
    bench = command.path(args, "korvane_bench")
    runs, min_time = (1, 0.1) if args.quick else (3, 0.5)
    median = statistics.median
    first = {}

    def measure(kernels):
        """A fresh set of alternated runs: each kernel's row."""
        k_runs, g_runs, walls = [], [], []
        command.progress.phase("korvane, then Google Benchmark, alternated", 2 * runs)
        for _ in range(runs):
            brand, rates, wall = programs.korvane(korvane)
            command.progress.step()
            k_runs.append(rates)
            walls.append(wall)
            best, bounds = gbench(bench, min_time, 3)
            g_runs.append(best)
            command.progress.step()
        command.progress.clear()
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

    rows, times, disturbed = settle(
        measure, measure(None), is_off, say=command.progress.note
    )
    kernels = first["kernels"]
    command.say(f"processor: {first['brand']}, both programs on CPU {cpu}")
    command.say(
        f"{'kernel':<18} {'korvane M/s':>11} {'gbench M/s':>10} "
        f"{'ratio':>6} {'x base':>7} {'bound':>5} {'of bound':>8}"
    )
    for k in kernels:
        mine, theirs, ratio, x_base, share = rows[k]
        command.say(
            f"{k:<18} {mine:>11.0f} {theirs:>10.0f} {ratio:>6.3f} "
            f"{x_base:>7.2f} {first['bounds'][k]:>5} {share:>8.1%}"
            f"{remark(times[k], k in disturbed)}"
        )
    missed = judge(rows, kernels, disturbed)
    walls = first["walls"]
    wall = median(walls)
    command.say(
        f"one whole korvane run: {wall:.2f} s wall "
        f"(median of {runs}; longest {max(walls):.2f} s)"
    )
    if wall >= MAX_WALL_SECONDS:
        missed.append(f"korvane run {wall:.2f} s")
    return verdict(
        missed,
        [
            f"{k} stayed outside {FAR_OFF[0]:.0%} to {FAR_OFF[1]:.0%} after "
            f"{REMEASURES} more measurements"
            for k in disturbed
        ],
        f"korvane/gbench within {RATIO_RANGE[0]} to {RATIO_RANGE[1]}, vector "
        f"kernels at {MIN_SHARE_OF_BOUND:.0%} of their bound or more, a whole "
        f"run under {MAX_WALL_SECONDS:.0f} s",
        quick=args.quick,
    )


def main(argv=None, installed=False):
    command = cli.Command(
        NAME,
        __doc__,
        ("korvane", "korvane_bench"),
        installed,
        quick="one run each, short repetitions, no targets",
    )
    command.add(
        "--cpu",
        type=int,
        default=None,
        help="the CPU both programs run on (default: the first allowed)",
    )
    return command.run(lambda args: compare(command, args), argv)


if __name__ == "__main__":
    sys.exit(main())
