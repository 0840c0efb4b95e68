"""Holds each kernel against the limits of the core it runs on, counted in
the core's own cycles.

korvane_bench measures the core's clock around every benchmark (a chain of
dependent integer additions, one cycle each), the vector adder's latency L
(cycles from one add to the next in one chain) and throughput T (adds per
cycle with every adder busy), for SSE and AVX, the latency of the scalar
add korvane_base makes (SSE's addss on x86-64, x87's fadd in 32-bit
builds), and times korvane's five kernels and the accumulator ladder (SSE
and AVX sums with A independent accumulators) on 16 KiB, in the
first-level cache. A kernel of `lanes`
floats per vector with A accumulators can sum at most

  lanes x A / L     floats per cycle while it waits for the adder (latency),
  lanes x T         once every adder is busy (throughput),

whichever is lower, so about L x T accumulators should reach the cap.
Pinned, with everything it starts, to one CPU, this command writes into
OUT

  limits.png   floats per cycle against accumulators, SSE and AVX: the
               ladder, the latency line, the throughput cap, korvane's
               kernels marked (korvane_base against its own scalar bound);
               and, in a full run, every kernel in L2, L3 and memory
               against the load rate there
  limits.json  the clock, the limits, the table and Google Benchmark's runs

Every figure is the median of three passes over all benchmarks, its range
drawn. The command prints the clock, L and T, a table of every kernel's
floats per cycle,
its bound, its share of the bound and which limit binds it, and the
accumulator count where the ladder stops growing, against L x T. A full run
also times the ladder and korvane's kernels in the sweep's L2, L3 and
memory plateaus, where the best ladder kernel shows the load rate that
caps every kernel there, and holds the best AVX ladder kernel against
likwid-bench's sum_sp_avx at 16 KiB, in rounds (judge.py). Where AVX-512
is usable, its ladder, limits and cap are shown and held alike (against
sum_sp_avx512), and the clock over it against the clock over the AVX
ladder: a core that lowers its clock for 512-bit work is named.

Its targets, checked by a full run, which exits 1 if one is missed or
undecided: the fastest AVX (and AVX-512) ladder kernel at 90 % or more of
its throughput cap and at 95 % or more of likwid-bench; korvane_base,
korvane_sse and korvane_avx within 10 % of their latency bound; the clock
before and after each benchmark within 5 % of each other (a benchmark
whose clocks differ more is run again, up to three times, and stays
undecided after that: a clock that moves is the machine's). A
benchmark whose clock could not be measured on some thread carries no
per-cycle figure, and is shown without one. --quick runs three short
passes on 16 KiB only and checks no target: that only shows it works.
"""

import json
import re
import statistics
import sys

from . import cli, clock, judge, machine, pairs, points, programs, style
from .bounds import GROWTH, accumulators_needed, bound, ladder_stop, latency_bound
from .bounds import throughput_cap
from .exits import Failed
from .judge import MET, MISSED, UNDECIDED, Ratio
from .levels import SWEEP_NAMES, human, inside, sweep_sizes
from .progress import ROUNDS
from .targets import Tally

# The 16 KiB set: korvane's kernels, the adder's limits, the ladder.
SET_16K = r"^(korvane_[a-z0-9_]+|limit/[a-z_]+/[a-z0-9]+|(sse|avx|avx512)_acc/[0-9]+)$"
ISAS = ("scalar", "sse", "avx", "avx512")
# The vector widths with a ladder, narrowest first: AVX-512 where the
# processor has it.
VECTOR_ISAS = ("sse", "avx", "avx512")
LANES = {"sse": 4, "avx": 8, "avx512": 16}
LADDER = re.compile(r"^(sse|avx|avx512)_acc/([0-9]+)$")
# korvane's kernels and the ladder over one of the sweep's sizes.
LEVEL_SET = r"^(korvane_[a-z0-9_]+|(sse|avx|avx512)_acc/[0-9]+)/{size}$"
# A kernel's name in a benchmark's, without the working set's size.
KERNEL = re.compile(r"^((sse|avx|avx512)_acc/[0-9]+|korvane_[a-z0-9_]+)")
LATENCY = "limit/add_latency/{}"
THROUGHPUT = "limit/add_throughput/{}"
# Which adder a kernel of so many lanes uses: the scalar one is korvane_base's
# own add (addss, or x87's fadd in 32-bit builds), timed by
# limit/add_latency/scalar.
ISA_OF_LANES = {1: "scalar", 4: "sse", 8: "avx", 16: "avx512"}
LEVELS = ("L2", "L3", "memory")
BEYOND = "the load rate beyond the first-level cache"

CLOCK_TRIES = 3
CAP_SHARE = 0.90
LATENCY_RANGE = 0.10
LATENCY_BOUND_KERNELS = ("korvane_base", "korvane_sse", "korvane_avx")

# korvane's kernels, each with its own marker in every panel.
KERNEL_MARKERS = {
    "korvane_base": "P",
    "korvane_sse": "D",
    "korvane_sse_4loop": "s",
    "korvane_avx": "^",
    "korvane_avx_4loop": "*",
}
# Apart from korvane's kernels' own (matplotlib's first five) and from the bounds' greys.
LADDER_COLORS = {"sse": "#17becf", "avx": "#8c564b", "avx512": "#bcbd22"}
# Each width's best rung held against likwid-bench's sum of its width.
LIKWID_TESTS = {"avx": "sum_sp_avx", "avx512": "sum_sp_avx512"}
NAME = "korvane_limits"
ADVICE = {
    "missed": "a limit missed on one core holds from run to run; to see whether "
    "it follows the code or this core, run on another: taskset -c N korvane_limits OUT",
    "undecided": "the core's clock moved, or the machine did: run again when it "
    "is quieter, or on another core: taskset -c N korvane_limits OUT",
}


def measure(command, bench, pattern, min_time, strict, tally, title, kind):
    """{name: [its record in each pass]} of every benchmark pattern picks,
    three passes over all of them. A benchmark whose clock could not be
    read in any pass is run again, up to CLOCK_TRIES times; with strict, so
    is every pass whose clocks before and after differ by more than
    clock.AGREEMENT. One that never settles is undecided: the clock that
    moved is the machine's, not the code's. kind: what a step is, as the
    run's plan counts it."""
    progress = command.progress
    count = len(programs.listed(bench, pattern))
    progress.phase(title, count * points.PASSES, kind)
    runs = by_pass(
        programs.bench(bench, pattern, 1, min_time, on_result=progress.step)
        for _ in range(points.PASSES)
    )
    progress.clear()
    if not any("core_mhz" in r for rs in runs.values() for r in rs):
        raise Failed(
            "korvane_bench",
            "measured no core clock (it left out its per-cycle counters): no "
            "cycles to count in here",
        )

    def again(name):
        data = programs.bench(bench, "^" + re.escape(name) + "$", 1, min_time)
        progress.step()
        return programs.by_name(data)[name][0]

    def settled(record):
        return clock.agrees(record) or not strict and "core_mhz" in record

    moved = [
        (name, i)
        for name, records in runs.items()
        for i in (
            [i for i, r in enumerate(records) if not clock.agrees(r)]
            if strict
            else ([] if any("core_mhz" in r for r in records) else [0])
        )
    ]
    if not moved:
        return runs
    progress.phase(
        f"{title}: again, {len(moved)} runs whose clock moved", len(moved), kind
    )
    still = []
    for name, i in moved:
        records = runs[name]
        for _ in range(CLOCK_TRIES):
            records[i] = again(name)
            if settled(records[i]):
                break
        else:
            still.append(name)
    progress.clear()
    command.say(
        f"{title}: the core's clock moved during {len(moved)} runs of "
        f"{len({name for name, _ in moved})} benchmarks;\n  each run again, up to "
        f"{CLOCK_TRIES} times"
        + (f", and {len(still)} still moved: undecided" if still else ", until it held")
    )
    for name in sorted(set(still)):
        tally.record(
            name,
            f"before and after within {clock.AGREEMENT:.0%}",
            f"apart by more in {CLOCK_TRIES + 1} runs",
            UNDECIDED,
            group="the core's clock around each benchmark",
        )
    return runs


def plan(bench, quick):
    """The run's steps by kind (progress.SECONDS): the 16 KiB set's passes,
    and in a full run those of L2, L3 and memory, the rounds beside each
    level's best rung, and each width's best rung against likwid-bench."""
    steps = [("limits 16k", len(programs.listed(bench, SET_16K)) * points.PASSES)]
    if not quick:
        level = len(programs.listed(bench, LEVEL_SET.format(size=4096)))
        widths = {
            r.group(1)
            for r in map(LADDER.match, programs.listed(bench, SET_16K))
            if r and r.group(1) in LIKWID_TESTS
        }
        steps += [
            ("limits level", level * points.PASSES * len(LEVELS)),
            ("round: levels", judge.MIN_ROUNDS * len(LEVELS)),
            ("round: 16k pair", ROUNDS * len(widths)),
        ]
    return steps


def by_pass(passes):
    """{name: [its record in each pass]} of the passes' JSON."""
    runs = {}
    for data in passes:
        for name, records in programs.by_name(data).items():
            runs.setdefault(name, []).append(records[0])
    return runs


def figure(records, counter):
    """The Point of one counter over a benchmark's passes, from the passes
    that have it; None where none has (its clock could not be measured)."""
    values = [r[counter] for r in records if counter in r]
    return points.Point(values) if values else None


def limits_of(runs):
    """{isa: (L, T)}: each adder's latency and throughput, the medians over
    the passes; T is None where there is no throughput benchmark (the
    scalar add)."""
    found = {}
    for isa in ISAS:
        latency = figure(runs.get(LATENCY.format(isa), []), "cycles_per_add")
        if latency is None:
            continue
        throughput = figure(runs.get(THROUGHPUT.format(isa), []), "adds_per_cycle")
        found[isa] = (latency.median, throughput.median if throughput else None)
    return found


def kernel_rows(runs, limits, load=None):
    """The table: korvane's kernels, then the ladder, each with its floats
    per cycle (the median over the passes, with its range), bound, share of
    the bound and the limit that binds. A kernel without a per-cycle figure
    (its clock could not be measured) has None for those."""
    rows = []
    for name, records in runs.items():
        first = records[0]
        if "accumulators" not in first:
            continue
        lanes, acc = int(first["lanes"]), int(first["accumulators"])
        isa = ISA_OF_LANES[lanes]
        if isa not in limits:
            continue
        latency, throughput = limits[isa]
        value, binds = bound(lanes, acc, latency, throughput, load)
        base = KERNEL.match(name).group(1)
        fpc = figure(records, "floats_per_cycle")
        rows.append(
            {
                "kernel": base,
                "isa": isa,
                "lanes": lanes,
                "accumulators": acc,
                "floats_per_cycle": fpc.median if fpc else None,
                "range": [fpc.low, fpc.high] if fpc else None,
                "disturbed": fpc.disturbed if fpc else False,
                "items_per_second": statistics.median(
                    r["items_per_second"] for r in records
                ),
                "core_mhz": figure(records, "core_mhz").median if fpc else None,
                "clock_failed_threads": max(
                    r.get("clock_failed_threads", 0) for r in records
                ),
                "latency_bound": latency_bound(lanes, acc, latency),
                "bound": value,
                "share": fpc.median / value if fpc else None,
                "binds": binds,
                "ladder": bool(LADDER.match(base)),
            }
        )
    rows.sort(
        key=lambda r: (
            r["ladder"],
            VECTOR_ISAS.index(r["isa"]) if r["ladder"] else 0,
            r["ladder"] and r["accumulators"],
        )
    )
    return rows


def cell(value, width, digits=2, percent=False):
    if value is None:
        return f"{'-':>{width}}"
    return f"{value:>{width}.{digits}%}" if percent else f"{value:>{width}.{digits}f}"


# A 512-bit clock this much below the 256-bit one: the core lowers its clock
# for 512-bit work, as some do.
CLOCK_DROP = 0.03


def wide_clock(rows):
    """The core's clock over the AVX-512 ladder against the AVX one, and
    whether the core lowers it for 512-bit work: {"avx", "avx512" (MHz),
    "lowered", "text"}, or None where either ladder has no clock."""
    mhz = {}
    for isa in ("avx", "avx512"):
        found = [
            r["core_mhz"]
            for r in rows
            if r["ladder"] and r["isa"] == isa and r["core_mhz"]
        ]
        if not found:
            return None
        mhz[isa] = statistics.median(found)
    change = mhz["avx512"] / mhz["avx"] - 1
    lowered = change < -CLOCK_DROP
    text = (
        f"AVX-512 ladder at {mhz['avx512']:.0f} MHz, AVX at "
        f"{mhz['avx']:.0f} MHz: "
        + (
            f"the core lowers its clock by {-change:.0%} for 512-bit work"
            if lowered
            else "the same clock for 512-bit work"
        )
    )
    return dict(mhz, lowered=lowered, text=text)


def row_lines(rows):
    lines = [
        f"{'kernel':<18} {'lanes':>5} {'acc':>3} {'floats/cycle':>12} "
        f"{'bound':>6} {'of bound':>8}  binds"
    ]
    for r in rows:
        line = (
            f"{r['kernel']:<18} {r['lanes']:>5} {r['accumulators']:>3} "
            f"{cell(r['floats_per_cycle'], 12)} {r['bound']:>6.2f} "
            f"{cell(r['share'], 8, 1, True)}  {r['binds']}"
        )
        if r["floats_per_cycle"] is None:
            line += "  (no clock measured: no per-cycle figure)"
        elif r["disturbed"]:
            line += "  passes over 10 % apart"
        lines.append(line)
    return lines


def ladder_of(rows, isa):
    return [
        (r["accumulators"], r["floats_per_cycle"])
        for r in rows
        if r["ladder"] and r["isa"] == isa and r["floats_per_cycle"] is not None
    ]


def per_cycle(record):
    """A record's floats per cycle; a run whose clock could not be
    measured is run again, as one that shared its CPU."""
    value = record.get("floats_per_cycle")
    return (value, False) if value is not None else (0.0, True)


def levels_beyond_l1(command, bench, cpu, limits, tally):
    """The ladder and korvane's kernels in the sweep's L2, L3 and memory
    plateaus: {level: {"bytes", "load", "rows", "rounds"}}. The load rate
    is what the best ladder kernel (the fastest over the passes) sums per
    cycle there, measured again in rounds beside korvane's kernels: the
    fastest of many medians is as much the luckiest as the best. Each
    kernel's figure is its median over those rounds, and its share of the
    load the median of the rounds' ratios."""
    cache_list = machine.caches([cpu])
    sizes = sweep_sizes(programs.listed(bench, SWEEP_NAMES + "[0-9]+$"))
    found = {}
    for level in LEVELS:
        size = inside(level, cache_list, sizes)
        if size is None:
            tally.miss(level, f"no sweep size inside {level}", group=BEYOND)
            continue
        runs = measure(
            command,
            bench,
            LEVEL_SET.format(size=size),
            0.2,
            True,
            tally,
            f"{level} ({human(size)})",
            "limits level",
        )
        rows = kernel_rows(runs, limits)
        ladder = [r for r in rows if r["ladder"] and r["floats_per_cycle"] is not None]
        top = max(ladder, key=lambda r: r["floats_per_cycle"])["kernel"]
        kernels = [r["kernel"] for r in rows if not r["ladder"]]
        command.progress.phase(
            f"{level}: {top} beside korvane's kernels",
            judge.MIN_ROUNDS,
            "round: levels",
        )
        rounds = judge.judge(
            {
                k: pairs.bench_side(bench, f"{k}/{size}", [cpu], per_cycle, seconds=0.2)
                for k in [top] + kernels
            },
            {k: Ratio(k, top, judge.AtLeast(0), stops=False) for k in kernels},
            command.rng,
            command.seed,
            command.progress.round,
        )
        command.progress.clear()
        if not rounds.rounds:
            tally.record(
                level,
                "a round without a shared CPU",
                f"none in {rounds.shared} tries",
                UNDECIDED,
                group=BEYOND,
            )
            continue
        load = rounds.median(top)
        rows = [r for r in kernel_rows(runs, limits, load) if not r["ladder"]]
        for r in rows:
            r["floats_per_cycle"] = rounds.median(r["kernel"])
            r["share"] = r["floats_per_cycle"] / r["bound"]
            if r["binds"] == "load":
                j = rounds[r["kernel"]]
                r["share"], r["share_interval"] = j.median, [j.low, j.high]
        found[level] = {
            "bytes": size,
            "load": load,
            "load_kernel": top,
            "rows": rows,
            "rounds": rounds.json(),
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
            line = (
                f"    {r['kernel']:<18} {cell(r['floats_per_cycle'], 6)} of "
                f"{r['bound']:>5.2f}  {cell(r['share'], 6, 1, True)}  {r['binds']}"
            )
            if r.get("share_interval"):
                low, high = r["share_interval"]
                line += f" [{low:.1%}, {high:.1%}]"
            lines.append(line)
    return lines


def against_likwid(command, bench, kernel, test, cpu):
    """A best ladder kernel against likwid-bench's test of its width at
    16 KiB, in rounds: a pairs.Pair."""
    found = pairs.against_likwid(
        bench,
        kernel,
        16384,
        1,
        [cpu],
        test,
        command.rng,
        command.seed,
        on_round=command.progress.round,
        huge=False,
    )
    return pairs.Pair("L1", 16384, kernel, test, found)


def best_rung(rows, isa):
    """The fastest rung of a width's ladder, or None."""
    measured = [
        r
        for r in rows
        if r["ladder"] and r["isa"] == isa and r["floats_per_cycle"] is not None
    ]
    return max(measured, key=lambda r: r["floats_per_cycle"]) if measured else None


def held(ok, row, figure):
    """A figure of one row against its target: met, or missed where its
    passes agree; where they lie over 10 % apart the machine moved under
    it, and a figure short of its target is undecided, not the code's
    miss."""
    if ok:
        return MET, figure
    if row["disturbed"]:
        return UNDECIDED, f"{figure}, its passes over 10 % apart"
    return MISSED, figure


def judge_rows(rows, limits, tally):
    """Files the targets of the 16 KiB table. The best AVX rung (and the
    best AVX-512 one, where it runs) is the fastest, held against the
    throughput cap: a rung's share of its own bound would let a
    one-accumulator rung, at its latency bound, pass."""
    tally.group = "the adder's limits at 16 KiB"
    for isa in ("avx", "avx512"):
        if isa == "avx512" and isa not in limits:
            continue
        name = "AVX" if isa == "avx" else "AVX-512"
        what = f"the best {name} ladder kernel against its throughput cap"
        target = f"at least {CAP_SHARE:.0%}"
        ladder = [r for r in rows if r["ladder"] and r["isa"] == isa]
        top = best_rung(rows, isa)
        if top:
            share = top["floats_per_cycle"] / throughput_cap(
                top["lanes"], limits[isa][1]
            )
            outcome, figure = held(
                share >= CAP_SHARE, top, f"{top['kernel']} at {share:.1%}"
            )
            tally.record(what, target, figure, outcome, share / CAP_SHARE - 1)
        elif ladder:
            tally.record(
                what,
                target,
                f"no {name} ladder kernel has a per-cycle figure",
                UNDECIDED,
            )
        else:
            tally.miss(what, f"no {name} ladder kernel runs here")
    for name in LATENCY_BOUND_KERNELS:
        found = [r for r in rows if r["kernel"] == name]
        what = f"{name} against its latency bound"
        target = f"within {LATENCY_RANGE:.0%}"
        if not found:
            tally.miss(what, f"{name} does not run here")
        elif found[0]["floats_per_cycle"] is None:
            tally.record(
                what, target, "no per-cycle figure (no clock measured)", UNDECIDED
            )
        else:
            share = found[0]["floats_per_cycle"] / found[0]["latency_bound"]
            outcome, figure = held(
                abs(share - 1) <= LATENCY_RANGE,
                found[0],
                f"{share:.1%} of its latency bound",
            )
            tally.record(what, target, figure, outcome, LATENCY_RANGE - abs(share - 1))


def korvane_kernels(rows, other_rows=()):
    """korvane's kernels of both runs, in korvane's order: each has its
    colour and its marker in every panel."""
    mine = [r["kernel"] for r in rows if not r["ladder"]]
    return style.kernel_order(
        mine, [r["kernel"] for r in other_rows if not r["ladder"]]
    )


def marker(kernel):
    return KERNEL_MARKERS.get(kernel, "o")


def star(ax, r, kernels, label=None, other=False):
    """One of korvane's kernels at its median, in its colour and with its
    marker, its range a bar; the other run's open."""
    color = style.color_of(r["kernel"], kernels)
    median = r["floats_per_cycle"]
    if other:
        ax.plot(
            [r["accumulators"]],
            [median],
            marker=marker(r["kernel"]),
            markersize=11,
            markerfacecolor="none",
            markeredgecolor=color,
            linestyle="none",
        )
        return
    low, high = r["range"]
    ax.errorbar(
        [r["accumulators"]],
        [median],
        yerr=[[median - low], [high - median]],
        marker=marker(r["kernel"]),
        markersize=11,
        color=color,
        linestyle="none",
        capsize=3,
        label=label,
    )


def in_panel(r, isa):
    """Whether a kernel's row is drawn in isa's panel: korvane_base, whose
    add is scalar, among the SSE ones."""
    return r["isa"] == isa or (isa == "sse" and r["isa"] == "scalar")


def ladder_panel(ax, isa, rows, limits, other=None, layout=style.WIDE):
    """One adder's panel; other, where given, is (its label, its rows): the
    other run's ladder dashed and its kernels open."""
    latency, throughput = limits[isa]
    lanes = LANES[isa]
    kernels = korvane_kernels(rows, other[1] if other else ())
    ladder = sorted(
        (r for r in rows if r["ladder"] and r["isa"] == isa and r["range"]),
        key=lambda r: r["accumulators"],
    )
    top = max([r["accumulators"] for r in ladder] + [16])
    cap = throughput_cap(lanes, throughput)
    ax.plot(
        [0, top],
        [0, latency_bound(lanes, top, latency)],
        color="0.45",
        linestyle="--",
        linewidth=1.2,
        label="latency bound: lanes x A / L",
    )
    ax.axhline(
        cap,
        color="0.2",
        linestyle=":",
        linewidth=1.5,
        label="throughput cap: lanes x T",
    )
    style.points_line(
        ax,
        [r["accumulators"] for r in ladder],
        [points.Point([r["floats_per_cycle"], *r["range"]]) for r in ladder],
        1.0,
        LADDER_COLORS[isa],
        label=f"{isa}_acc/A (ladder, not korvane's)",
    )
    if other:
        theirs = sorted(
            (r for r in other[1] if r["ladder"] and r["isa"] == isa and r["range"]),
            key=lambda r: r["accumulators"],
        )
        style.other_line(
            ax,
            [r["accumulators"] for r in theirs],
            [points.Point([r["floats_per_cycle"]]) for r in theirs],
            1.0,
            LADDER_COLORS[isa],
        )
        for r in other[1]:
            if not r["ladder"] and r["range"] and in_panel(r, isa):
                star(ax, r, kernels, other=True)
        style.other_legend(ax, other[0])
    for r in rows:
        if not r["ladder"] and r["range"] is not None and in_panel(r, isa):
            star(ax, r, kernels, label=r["kernel"])
    if isa == "sse" and "scalar" in limits:
        scalar = latency_bound(1, 1, limits["scalar"][0])
        ax.plot(
            [0.4, 1.6],
            [scalar, scalar],
            color="0.45",
            linestyle="-.",
            linewidth=1.5,
            label="korvane_base's bound: 1 / its scalar add's latency",
        )
    ax.set_xlim(0, top + 0.5)
    ax.set_ylim(0, cap * 1.3)
    ax.set_xlabel("accumulators A (linear)")
    ax.set_ylabel("floats per cycle (linear)")
    name = {"sse": "SSE", "avx": "AVX", "avx512": "AVX-512"}[isa]
    ax.set_title(
        style.wrap(
            f"{name}, {lanes} floats per vector, 16 KiB: L {latency:.2f}, "
            f"T {throughput:.2f}",
            layout.title_chars,
        )
    )
    ax.grid(True, alpha=0.3)


def level_points(rows, levels, names, kernel):
    """A kernel's Point at L1 (rows) and at each further level, or None."""
    found = []
    for level in names:
        pool = rows if level == "L1" else levels.get(level, {}).get("rows", [])
        r = next((r for r in pool if r["kernel"] == kernel and r["range"]), None)
        found.append(points.Point([r["floats_per_cycle"], *r["range"]]) if r else None)
    return found


def levels_panel(ax, rows, levels, other=None):
    """korvane's kernels in L1 (16 KiB) and, in a full run, in L2, L3 and
    memory, against the load rate the best ladder kernel shows there; other,
    where given, is (its label, its rows, its levels), drawn dashed."""
    names = ["L1"] + list(levels)
    where = list(range(len(names)))
    mine = [r["kernel"] for r in rows if not r["ladder"]]
    theirs = [r["kernel"] for r in other[1] if not r["ladder"]] if other else []
    kernels = korvane_kernels(rows, other[1] if other else ())
    if other:
        for k in theirs:
            found = level_points(other[1], other[2], names, k)
            style.other_line(ax, where, found, 1.0, style.color_of(k, kernels))
        style.other_legend(ax, other[0])
    for k in mine:
        found = level_points(rows, levels, names, k)
        style.points_line(
            ax, where, found, 1.0, style.color_of(k, kernels), marker=marker(k)
        )
    if levels:
        ax.plot(
            where[1:],
            [levels[level]["load"] for level in names[1:]],
            color="black",
            linestyle="--",
            marker="x",
            label="load rate (best ladder kernel)",
        )
    else:
        ax.text(
            0.5,
            0.5,
            "L2, L3 and memory:\nmeasured in a full run",
            transform=ax.transAxes,
            ha="center",
            color="0.3",
        )
    ax.set_xticks(where)
    ax.set_xticklabels(
        ["L1\n16 KiB"] + [f"{n}\n{human(levels[n]['bytes'])}" for n in names[1:]]
    )
    ax.set_xlim(-0.5, max(3, len(names) - 1) + 0.5)
    ax.set_yscale("log")
    style.log_axis(ax.yaxis)
    ax.set_ylabel("floats per cycle (log)")
    ax.set_xlabel("working set")
    ax.set_title("korvane's kernels beyond the first-level cache")
    ax.grid(True, which="major", alpha=0.3)


def panel_names(limits):
    """The picture's panels: one per vector width, and the levels."""
    return [isa for isa in VECTOR_ISAS if isa in limits] + ["levels"]


def draw(path, rows, limits, levels, title, other=None, layout=style.WIDE):
    """Writes the picture, laid out for layout: {"pixels", "text_px" (its
    smallest text), "plot_areas": each panel's (left, top, right, bottom)
    in pixels from the top left corner}. other, where given, is (its
    label, its rows, its levels): another run, dashed."""
    names = panel_names(limits)
    entries = len(names) + 9 + bool(other)
    fig, axes, room = style.panels(
        layout,
        len(names),
        style.legend_rows(entries, layout),
        style.title_lines(title, layout),
    )
    panels = dict(zip(names, axes))
    for isa in names[:-1]:
        ladder_panel(panels[isa], isa, rows, limits, other and other[:2], layout)
    levels_panel(panels["levels"], rows, levels, other)
    style.disturbed_legend(panels["levels"])
    # One legend for every panel, each entry once.
    seen = {}
    for ax in axes:
        for handle, label in zip(*ax.get_legend_handles_labels()):
            seen.setdefault(label, handle)
    labels = sorted(
        seen, key=lambda t: (t.startswith("disturbed"), t.startswith("dashed"))
    )
    style.finish(fig, layout, title, room, ([seen[t] for t in labels], labels))
    width, height = fig.canvas.get_width_height()
    areas = {}
    fig.canvas.draw()
    for name, ax in panels.items():
        box = ax.get_window_extent()
        areas[name] = [
            round(box.x0),
            round(height - box.y1),
            round(box.x1),
            round(height - box.y0),
        ]
    text_px = style.save(fig, path)
    return {"pixels": [width, height], "text_px": text_px, "plot_areas": areas}


def limits(command, args):
    command.need(args, likwid=not args.quick)
    results = command.output(args.out)
    bench = command.path(args, "korvane_bench")
    tally = Tally()
    cpu = args.cpu
    if not args.quick:
        # likwid-bench pins itself to its domain's first hardware thread:
        # everything runs there, so the two figures share a core.
        cpu = programs.likwid("sum_sp_avx", 16384).cpus[0]
        if args.cpu is not None and cpu != args.cpu:
            command.progress.note(f"--cpu {args.cpu} left for likwid-bench's CPU {cpu}")
    cpu = machine.pin(cpu)
    command.say(f"pinned to CPU {cpu}")

    min_time = 0.01 if args.quick else 0.3
    command.start(plan(bench, args.quick))
    runs = measure(
        command, bench, SET_16K, min_time, not args.quick, tally, "16 KiB", "limits 16k"
    )
    limits = limits_of(runs)
    rows = kernel_rows(runs, limits)
    mhz, low, high = clock.summary(r for rs in runs.values() for r in rs)
    brand = programs.brand(command.path(args, "korvane_detect"))

    command.say(
        f"processor: {brand}, core clock {mhz:.0f} MHz (median over the "
        f"benchmarks; {low:.0f} to {high:.0f})"
    )
    for isa, (latency, throughput) in limits.items():
        if throughput is None:
            command.say(
                f"{isa}: add latency L = {latency:.2f} cycles (korvane_base's own "
                "add)"
            )
            continue
        command.say(
            f"{isa}: add latency L = {latency:.2f} cycles, throughput "
            f"T = {throughput:.2f} adds per cycle, L x T = "
            f"{accumulators_needed(latency, throughput):.1f} accumulators"
        )
    command.say("16 KiB, in the first-level cache:")
    command.say("\n".join(row_lines(rows)))
    wide = wide_clock(rows)
    if wide:
        command.say(wide["text"])
    stops = {}
    for isa in VECTOR_ISAS:
        if isa not in limits:
            continue
        latency, throughput = limits[isa]
        stops[isa] = ladder_stop(ladder_of(rows, isa))
        command.say(
            f"{isa} ladder stops growing by more than {GROWTH:.0%} at "
            f"{stops[isa]} accumulators; L x T = "
            f"{accumulators_needed(latency, throughput):.1f}"
        )
    for name in LATENCY_BOUND_KERNELS:
        for r in rows:
            if r["kernel"] == name and r["floats_per_cycle"] is not None:
                excess = r["floats_per_cycle"] / r["latency_bound"] - 1
                command.say(f"{name}: {excess:+.1%} against its latency bound")

    levels, likwid = {}, None
    if not args.quick:
        levels = levels_beyond_l1(command, bench, cpu, limits, tally)
        command.say("\n".join(level_lines(levels)))
        likwid = {}
        tally.group = "the best ladder kernels against likwid-bench at 16 KiB"
        for isa, test in LIKWID_TESTS.items():
            top = best_rung(rows, isa)
            if top is None:
                continue
            command.progress.phase(
                f"{top['kernel']} against likwid-bench", ROUNDS, "round: 16k pair"
            )
            pair = against_likwid(command, bench, top["kernel"], test, cpu)
            command.progress.clear()
            pair.judge(tally, label=top["kernel"])
            likwid[isa] = pair.json()
            command.say(f"{top['kernel']} against likwid-bench {test} on CPU {cpu}:")
            command.say("\n".join(pair.lines()))

    title = style.title(
        f"korvane kernels against the core's limits: {brand} (CPU {cpu}, "
        f"{mhz:.0f} MHz)",
        args.quick,
    )
    drawn = draw(results.path("limits.png"), rows, limits, levels, title)
    if not args.quick:
        judge_rows(rows, limits, tally)
    result = {
        "processor": brand,
        "title": title,
        "cpu": cpu,
        "quick": args.quick,
        "core_mhz": mhz,
        "limits": {
            isa: {
                "latency_cycles": lat,
                "adds_per_cycle": thr,
                "accumulators_needed": lat * thr if thr else None,
            }
            for isa, (lat, thr) in limits.items()
        },
        "kernels": rows,
        "saturation": stops,
        "levels": levels,
        "likwid": likwid,
        "targets": tally.json(),
        "seed": command.seed,
        "figure": dict(
            drawn,
            ladder_colors={i: LADDER_COLORS[i] for i in VECTOR_ISAS if i in limits},
            kernel_colors={
                k: style.color_of(k, korvane_kernels(rows))
                for k in korvane_kernels(rows)
            },
        ),
        "benchmarks": [
            dict(r, limits_pass=i) for rs in runs.values() for i, r in enumerate(rs)
        ],
    }
    if wide:
        result["avx512_clock"] = wide
    with open(results.path("limits.json"), "w") as f:
        json.dump(result, f, indent=1)
    results.commit()
    command.say(
        f"wrote {results.final('limits.png')} (picture) and {results.final('limits.json')}"
    )
    return command.verdict(tally, args.quick, ADVICE)


def main(argv=None, installed=False):
    command = cli.Command(
        NAME,
        __doc__,
        ("korvane_detect", "korvane_bench"),
        installed,
        quick="three short passes, 16 KiB only, no targets",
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
