"""What korvane_bench measures counted in the core's own cycles: its
benchmarks run in three passes with the core's clock around each (a
benchmark whose clock moved, or could not be read, run again), the adder's
latency and throughput, and each kernel's floats per cycle against the
bound its shape allows."""

import re
import statistics

from ..common import clock
from ..common.bounds import bound, latency_bound
from ..common.exits import Failed
from ..common.figures import PASSES, Point
from ..common.judge import UNDECIDED
from ..measure import programs

ISAS = ("scalar", "sse", "avx", "avx512")
# The vector widths with a ladder, narrowest first: AVX-512 where the
# processor has it.
VECTOR_ISAS = ("sse", "avx", "avx512")
LADDER = re.compile(r"^(sse|avx|avx512)_acc/([0-9]+)$")
# A kernel's name in a benchmark's, without the working set's size.
KERNEL = re.compile(r"^((sse|avx|avx512)_acc/[0-9]+|korvane_[a-z0-9_]+)")
LATENCY = "limit/add_latency/{}"
THROUGHPUT = "limit/add_throughput/{}"
# Which adder a kernel of so many lanes uses: the scalar one is korvane_base's
# own add (addss, or x87's fadd in 32-bit builds), timed by
# limit/add_latency/scalar.
ISA_OF_LANES = {1: "scalar", 4: "sse", 8: "avx", 16: "avx512"}
CLOCK_TRIES = 3
# A 512-bit clock this much below the 256-bit one: the core lowers its clock
# for 512-bit work, as some do.
CLOCK_DROP = 0.03


def measure(run, pattern, min_time, strict, tally, title, kind, moved_log):
    """{name: [its record in each pass]} of every benchmark pattern picks,
    three passes over all of them. A benchmark whose clock could not be
    read in any pass is run again, up to CLOCK_TRIES times; with strict, so
    is every pass whose clocks before and after differ by more than
    clock.AGREEMENT. One that never settles is undecided: the clock that
    moved is the machine's, not the code's. kind: what a step is, as the
    run's plan counts it. What was run again is added to moved_log and
    shown as "clock moved"."""
    bench, progress = run.path("korvane_bench"), run.progress
    count = len(programs.listed(bench, pattern))
    progress.phase(title, count * PASSES, kind)
    runs = by_pass(
        programs.bench(bench, pattern, 1, min_time, on_result=progress.step)
        for _ in range(PASSES)
    )
    progress.clear()
    if not any("core_mhz" in r for rs in runs.values() for r in rs):
        raise Failed(
            "korvane_bench",
            "measured no core clock (it left out its per-cycle counters): no "
            "cycles to count in here",
        )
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
    still = again(run, runs, moved, min_time, strict)
    progress.clear()
    moved_log.append(
        {
            "title": title,
            "runs": len(moved),
            "benchmarks": len({name for name, _ in moved}),
            "still": len(still),
            "tries": CLOCK_TRIES,
        }
    )
    run.ready("clock moved", moved_log[-1])
    for name in sorted(set(still)):
        tally.record(
            name,
            f"before and after within {clock.AGREEMENT:.0%}",
            f"apart by more in {CLOCK_TRIES + 1} runs",
            UNDECIDED,
            group="the core's clock around each benchmark",
        )
    return runs


def again(run, runs, moved, min_time, strict):
    """Runs each moved (benchmark, pass) again, up to CLOCK_TRIES times,
    until its clock settles: the benchmarks whose clock never did, once for
    each pass."""
    bench = run.path("korvane_bench")

    def settled(record):
        return clock.agrees(record) or not strict and "core_mhz" in record

    still = []
    for name, i in moved:
        records = runs[name]
        for _ in range(CLOCK_TRIES):
            data = programs.bench(bench, "^" + re.escape(name) + "$", 1, min_time)
            run.progress.step()
            records[i] = programs.by_name(data)[name][0]
            if settled(records[i]):
                break
        else:
            still.append(name)
    return still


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
    return Point(values) if values else None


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


def best_rung(rows, isa):
    """The fastest rung of a width's ladder, or None."""
    measured = [
        r
        for r in rows
        if r["ladder"] and r["isa"] == isa and r["floats_per_cycle"] is not None
    ]
    return max(measured, key=lambda r: r["floats_per_cycle"]) if measured else None
