"""Holds each kernel against the limits of the core it runs on, counted in
the core's own cycles.

korvane_bench measures the core's clock around every benchmark (a chain of
dependent integer additions, one cycle each), the vector adder's latency L
(cycles from one add to the next in one chain) and throughput T (adds per
cycle with every adder busy), for SSE and AVX, and times korvane's five
kernels and the accumulator ladder (SSE and AVX sums with A independent
accumulators) on 16 KiB, in the first-level cache. A kernel of `lanes`
floats per vector with A accumulators can sum at most

  lanes x A / L     floats per cycle while it waits for the adder (latency),
  lanes x T         once every adder is busy (throughput),

whichever is lower, so about L x T accumulators should reach the cap.
Pinned, with everything it starts, to one CPU, this command writes into
OUT

  limits.png   floats per cycle against accumulators, SSE and AVX: the
               ladder, the latency line, the throughput cap, korvane's
               kernels marked
  limits.json  the clock, the limits, the table and Google Benchmark's runs

and prints the clock, L and T, a table of every kernel's floats per cycle,
its bound, its share of the bound and which limit binds it, and the
accumulator count where the ladder stops growing, against L x T. A full run
also times the ladder and korvane's kernels in the sweep's L2, L3 and
memory plateaus, where the best ladder kernel shows the load rate that
caps every kernel there, and holds the best AVX ladder kernel against
likwid-bench's sum_sp_avx at 16 KiB.

Its targets, checked by a full run, which exits 1 if one is missed: the
best AVX ladder kernel at 90 % or more of its cap; korvane_base, korvane_sse
and korvane_avx within 10 % of their latency bound; the clock before and
after each benchmark within 5 % of each other (a benchmark whose clocks
differ more is run again, up to three times). --quick runs each benchmark
once, briefly, on 16 KiB only, and checks no target: that only shows it
works.
"""

import json
import os
import re
import statistics
import sys

from . import cli, clock, machine, programs, style
from .bounds import GROWTH, accumulators_needed, bound, ladder_stop, latency_bound
from .bounds import throughput_cap
from .exits import Failed
from .levels import SWEEP_NAMES, human, inside, sweep_sizes
from .targets import verdict

# The 16 KiB set: korvane's kernels, the adder's limits, the ladder.
SET_16K = r"^(korvane_[a-z0-9_]+|limit/[a-z_]+/[a-z]+|(sse|avx)_acc/[0-9]+)$"
LADDER = re.compile(r"^(sse|avx)_acc/([0-9]+)$")
# A kernel's name in a benchmark's, without the working set's size.
KERNEL = re.compile(r"^((sse|avx)_acc/[0-9]+|korvane_[a-z0-9_]+)")
LATENCY = "limit/add_latency/{}"
THROUGHPUT = "limit/add_throughput/{}"
# Which adder a kernel of so many lanes uses: 64-bit builds add scalars
# with SSE's scalar add, on the same adder as SSE's vectors.
ISA_OF_LANES = {1: "sse", 4: "sse", 8: "avx"}
LEVELS = ("L2", "L3", "memory")

CLOCK_TRIES = 3
CAP_SHARE = 0.90
LATENCY_RANGE = 0.10
LATENCY_BOUND_KERNELS = ("korvane_base", "korvane_sse", "korvane_avx")

FIGURE_PIXELS = (1100, 480)
LADDER_COLORS = {"sse": "#1f77b4", "avx": "#d62728"}
KORVANE_COLOR = "#2ca02c"
NAME = "korvane_limits"


def measure(bench, pattern, repetitions, min_time, strict, missed):
    """{name: [runs]} of every benchmark pattern picks. A benchmark whose
    clock could not be read at all in any run is run again, up to
    CLOCK_TRIES times; with strict, so is one with a run whose clocks
    before and after differ by more than clock.AGREEMENT. One that never
    settles is a missed target."""
    runs = programs.by_name(programs.bench(bench, pattern, repetitions, min_time))
    if not any("core_mhz" in r for rs in runs.values() for r in rs):
        raise Failed(
            "korvane_bench",
            "measured no core clock (it left out its per-cycle counters): no "
            "cycles to count in here",
        )

    def settled(rs):
        if strict:
            return all(clock.agrees(r) for r in rs)
        return any("core_mhz" in r for r in rs)

    for name in list(runs):
        tries = 0
        while not settled(runs[name]):
            if tries == CLOCK_TRIES:
                missed.append(
                    f"{name}: clock before and after differ by more than "
                    f"{clock.AGREEMENT:.0%} in {CLOCK_TRIES + 1} runs"
                )
                break
            tries += 1
            print(
                f"{name}: the clock changed during the run, again "
                f"({tries} of {CLOCK_TRIES})",
                file=sys.stderr,
            )
            again = programs.bench(
                bench, "^" + re.escape(name) + "$", repetitions, min_time
            )
            runs[name] = programs.by_name(again)[name]
    return runs


def limits_of(runs, isas):
    """{isa: (L, T)} from the limit benchmarks."""
    latency = clock.best(runs, "cycles_per_add", lowest=True)
    throughput = clock.best(runs, "adds_per_cycle")
    return {
        isa: (
            latency[LATENCY.format(isa)]["cycles_per_add"],
            throughput[THROUGHPUT.format(isa)]["adds_per_cycle"],
        )
        for isa in isas
    }


def kernel_rows(runs, limits, load=None):
    """The table: korvane's kernels, then the ladder, each with its floats
    per cycle, bound, share of the bound and the limit that binds."""
    rows = []
    for name, run in clock.best(runs, "floats_per_cycle").items():
        if "accumulators" not in run:
            continue
        lanes, acc = int(run["lanes"]), int(run["accumulators"])
        isa = ISA_OF_LANES[lanes]
        if isa not in limits:
            continue
        latency, throughput = limits[isa]
        value, binds = bound(lanes, acc, latency, throughput, load)
        base = KERNEL.match(name).group(1)
        rows.append(
            {
                "kernel": base,
                "isa": isa,
                "lanes": lanes,
                "accumulators": acc,
                "floats_per_cycle": run["floats_per_cycle"],
                "items_per_second": run["items_per_second"],
                "core_mhz": run["core_mhz"],
                "latency_bound": latency_bound(lanes, acc, latency),
                "bound": value,
                "share": run["floats_per_cycle"] / value,
                "binds": binds,
                "ladder": bool(LADDER.match(base)),
            }
        )
    rows.sort(
        key=lambda r: (
            r["ladder"],
            r["ladder"] and r["isa"] == "avx",
            r["ladder"] and r["accumulators"],
        )
    )
    return rows


def row_lines(rows):
    lines = [
        f"{'kernel':<18} {'lanes':>5} {'acc':>3} {'floats/cycle':>12} "
        f"{'bound':>6} {'of bound':>8}  binds"
    ]
    for r in rows:
        lines.append(
            f"{r['kernel']:<18} {r['lanes']:>5} {r['accumulators']:>3} "
            f"{r['floats_per_cycle']:>12.2f} {r['bound']:>6.2f} "
            f"{r['share']:>8.1%}  {r['binds']}"
        )
    return lines


def ladder_of(rows, isa):
    return [
        (r["accumulators"], r["floats_per_cycle"])
        for r in rows
        if r["ladder"] and r["isa"] == isa
    ]


def levels_beyond_l1(bench, cpu, limits, repetitions, missed):
    """The ladder and korvane's kernels in the sweep's L2, L3 and memory
    plateaus: {level: {"bytes", "load", "rows"}}, the load rate being the
    best ladder kernel's floats per cycle there."""
    cache_list = machine.caches([cpu])
    sizes = sweep_sizes(programs.listed(bench, SWEEP_NAMES))
    found = {}
    for level in LEVELS:
        size = inside(level, cache_list, sizes)
        if size is None:
            missed.append(f"no sweep size inside {level}")
            continue
        pattern = r"^(korvane_[a-z0-9_]+|(sse|avx)_acc/[0-9]+)/" f"{size}$"
        runs = measure(bench, pattern, repetitions, 0.2, True, missed)
        ladder = [
            r
            for n, r in clock.best(runs, "floats_per_cycle").items()
            if LADDER.match(KERNEL.match(n).group(1))
        ]
        top = max(ladder, key=lambda r: r["floats_per_cycle"])
        load = top["floats_per_cycle"]
        rows = [r for r in kernel_rows(runs, limits, load) if not r["ladder"]]
        found[level] = {
            "bytes": size,
            "load": load,
            "load_kernel": KERNEL.match(top["run_name"]).group(1),
            "rows": rows,
        }
    return found


def level_lines(levels):
    lines = [
        "beyond L1: the best ladder kernel's rate caps every kernel "
        "(load), floats per cycle"
    ]
    for level, found in levels.items():
        lines.append(
            f"  {level:<7} {human(found['bytes']):>8}  load "
            f"{found['load']:.2f} ({found['load_kernel']})"
        )
        for r in found["rows"]:
            lines.append(
                f"    {r['kernel']:<18} {r['floats_per_cycle']:>6.2f} of "
                f"{r['bound']:>5.2f}  {r['share']:>6.1%}  {r['binds']}"
            )
    return lines


def against_likwid(bench, kernel):
    """The best AVX ladder kernel and likwid-bench's sum_sp_avx at 16 KiB,
    alternated, median of three, in floats per second."""
    ours, theirs = [], []
    for _ in range(3):
        data = programs.bench(bench, "^" + re.escape(kernel) + "$", 1, 0.5)
        ours.append(programs.by_name(data)[kernel][0]["items_per_second"])
        theirs.append(programs.likwid("sum_sp_avx", 16384)[0] / 4)
    return statistics.median(ours), statistics.median(theirs)


def judge(rows, limits):
    """The targets of the 16 KiB table that it misses. The best AVX rung is
    the fastest, held against the throughput cap: a rung's share of its own
    bound would let a one-accumulator rung, at its latency bound, pass."""
    missed = []
    avx = [r for r in rows if r["ladder"] and r["isa"] == "avx"]
    if avx:
        top = max(avx, key=lambda r: r["floats_per_cycle"])
        share = top["floats_per_cycle"] / throughput_cap(top["lanes"], limits["avx"][1])
        if share < CAP_SHARE:
            missed.append(
                f"best AVX ladder kernel {top['kernel']} at {share:.1%} of its cap"
            )
    else:
        missed.append("no AVX ladder kernel runs here")
    for name in LATENCY_BOUND_KERNELS:
        share = [
            r["floats_per_cycle"] / r["latency_bound"]
            for r in rows
            if r["kernel"] == name
        ]
        if not share:
            missed.append(f"{name} does not run here")
        elif abs(share[0] - 1) > LATENCY_RANGE:
            missed.append(f"{name} at {share[0]:.1%} of its latency bound")
    return missed


def draw(path, rows, limits, title):
    """Writes the picture; returns each panel's plot area in pixels,
    (left, top, right, bottom) from the top left corner."""
    isas = [isa for isa in ("sse", "avx") if isa in limits]
    fig, axes = style.figure(FIGURE_PIXELS, ncols=len(isas), squeeze=False)
    areas = {}
    for ax, isa in zip(axes[0], isas):
        latency, throughput = limits[isa]
        lanes = 4 if isa == "sse" else 8
        ladder = sorted(ladder_of(rows, isa))
        top = max([a for a, _ in ladder] + [16])
        cap = throughput_cap(lanes, throughput)
        ax.plot(
            [0, top],
            [0, latency_bound(lanes, top, latency)],
            color="0.45",
            linestyle="--",
            linewidth=1.2,
            label=f"latency: {lanes} x A / {latency:.2f}",
        )
        ax.axhline(
            cap,
            color="0.2",
            linestyle=":",
            linewidth=1.5,
            label=f"throughput cap: {lanes} x {throughput:.2f}",
        )
        ax.plot(
            [a for a, _ in ladder],
            [f for _, f in ladder],
            color=LADDER_COLORS[isa],
            marker="o",
            linewidth=2,
            label=f"{isa}_acc/A (ladder, not korvane's)",
        )
        for r in rows:
            if r["ladder"] or r["isa"] != isa:
                continue
            ax.plot(
                r["accumulators"],
                r["floats_per_cycle"],
                marker="*",
                markersize=15,
                color=KORVANE_COLOR,
                linestyle="none",
            )
            ax.annotate(
                r["kernel"],
                (r["accumulators"], r["floats_per_cycle"]),
                xytext=(8, -4),
                textcoords="offset points",
                fontsize=8,
                color="0.15",
            )
        ax.plot(
            [],
            [],
            marker="*",
            markersize=12,
            color=KORVANE_COLOR,
            linestyle="none",
            label="korvane's kernels",
        )
        ax.set_xlim(0, top + 0.5)
        ax.set_ylim(0, cap * 1.3)
        ax.set_xlabel("accumulators A")
        ax.set_ylabel("floats per cycle")
        ax.set_title(f"{isa.upper()} ({lanes} floats per vector)", fontsize=10)
        ax.grid(True, alpha=0.3)
        ax.legend(loc="lower right", fontsize=8)
    fig.suptitle(title, fontsize=11)
    fig.tight_layout()
    fig.savefig(path, dpi=style.DPI)
    height = fig.canvas.get_width_height()[1]
    for ax, isa in zip(axes[0], isas):
        box = ax.get_window_extent()
        areas[isa] = [
            round(box.x0),
            round(height - box.y1),
            round(box.x1),
            round(height - box.y0),
        ]
    style.pyplot().close(fig)
    return areas


def limits(command, args):
    command.need(args, likwid=not args.quick)
    bench = command.path(args, "korvane_bench")
    missed = []
    cpu = args.cpu
    if not args.quick:
        # likwid-bench pins itself to its domain's first hardware thread:
        # everything runs there, so the two figures share a core.
        cpu = programs.likwid("sum_sp_avx", 16384)[1][0]
        if args.cpu is not None and cpu != args.cpu:
            print(
                f"--cpu {args.cpu} left for likwid-bench's CPU {cpu}", file=sys.stderr
            )
    cpu = machine.pin(cpu)
    print(f"pinned to CPU {cpu}")

    repetitions, min_time = (1, 0.01) if args.quick else (3, 0.3)
    runs = measure(bench, SET_16K, repetitions, min_time, not args.quick, missed)
    isas = [isa for isa in ("sse", "avx") if LATENCY.format(isa) in runs]
    limits = limits_of(runs, isas)
    rows = kernel_rows(runs, limits)
    mhz, low, high = clock.summary(r for rs in runs.values() for r in rs)
    brand = programs.brand(command.path(args, "korvane_detect"))

    print(
        f"processor: {brand}, core clock {mhz:.0f} MHz (median over the "
        f"benchmarks; {low:.0f} to {high:.0f})"
    )
    for isa in isas:
        latency, throughput = limits[isa]
        print(
            f"{isa}: add latency L = {latency:.2f} cycles, throughput "
            f"T = {throughput:.2f} adds per cycle, L x T = "
            f"{accumulators_needed(latency, throughput):.1f} accumulators"
        )
    print("16 KiB, in the first-level cache:")
    print("\n".join(row_lines(rows)))
    stops = {}
    for isa in isas:
        latency, throughput = limits[isa]
        stops[isa] = ladder_stop(ladder_of(rows, isa))
        print(
            f"{isa} ladder stops growing by more than {GROWTH:.0%} at "
            f"{stops[isa]} accumulators; L x T = "
            f"{accumulators_needed(latency, throughput):.1f}"
        )
    for name in LATENCY_BOUND_KERNELS:
        for r in rows:
            if r["kernel"] == name:
                excess = r["floats_per_cycle"] / r["latency_bound"] - 1
                print(f"{name}: {excess:+.1%} against its latency bound")

    levels, likwid = {}, None
    if not args.quick:
        levels = levels_beyond_l1(bench, cpu, limits, repetitions, missed)
        print("\n".join(level_lines(levels)))
        avx = [r for r in rows if r["ladder"] and r["isa"] == "avx"]
        if avx:
            top = max(avx, key=lambda r: r["floats_per_cycle"])
            ours, theirs = against_likwid(bench, top["kernel"])
            likwid = {
                "kernel": top["kernel"],
                "korvane_bench": ours,
                "likwid_bench": theirs,
                "share": ours / theirs,
            }
            print(
                f"{top['kernel']} against likwid-bench sum_sp_avx at 16 KiB, "
                f"both on CPU {cpu}, alternated, median of three: "
                f"{ours / 1e9:.2f} against {theirs / 1e9:.2f} G floats/s, "
                f"share {ours / theirs:.1%}"
            )

    os.makedirs(args.out, exist_ok=True)
    png_path = os.path.join(args.out, "limits.png")
    json_path = os.path.join(args.out, "limits.json")
    areas = draw(
        png_path,
        rows,
        limits,
        f"korvane kernels against the core's limits, 16 KiB: {brand} "
        f"(CPU {cpu}, {mhz:.0f} MHz)",
    )
    if not args.quick:
        missed += judge(rows, limits)
    result = {
        "processor": brand,
        "cpu": cpu,
        "core_mhz": mhz,
        "limits": {
            isa: {
                "latency_cycles": lat,
                "adds_per_cycle": thr,
                "accumulators_needed": lat * thr,
            }
            for isa, (lat, thr) in limits.items()
        },
        "kernels": rows,
        "saturation": stops,
        "levels": levels,
        "likwid": likwid,
        "targets_missed": [] if args.quick else missed,
        "figure": {
            "pixels": FIGURE_PIXELS,
            "plot_areas": areas,
            "ladder_colors": LADDER_COLORS,
            "korvane_color": KORVANE_COLOR,
        },
        "benchmarks": [r for rs in runs.values() for r in rs],
    }
    with open(json_path, "w") as f:
        json.dump(result, f, indent=1)
    print(f"wrote {png_path} (picture) and {json_path}")
    return verdict(
        missed,
        [],
        f"the best AVX ladder kernel at {CAP_SHARE:.0%} of its cap or more, "
        "korvane_base, korvane_sse and korvane_avx within "
        f"{LATENCY_RANGE:.0%} of their latency bound, every benchmark's "
        f"clocks within {clock.AGREEMENT:.0%}",
        quick=args.quick,
    )


def main(argv=None, installed=False):
    command = cli.Command(
        NAME,
        __doc__,
        ("korvane_detect", "korvane_bench"),
        installed,
        quick="one short run each, 16 KiB only, no targets",
    )
    command.add("out", help="folder for limits.png and limits.json")
    command.add(
        "--cpu",
        type=int,
        default=None,
        help="the CPU to run on (default: the first allowed; a full run takes "
        "the one likwid-bench pins itself to)",
    )
    return command.run(lambda args: limits(command, args), argv)


if __name__ == "__main__":
    sys.exit(main())
