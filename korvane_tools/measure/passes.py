"""A picture's points: each the median of three passes over all of them,
so that the three measurements of one point lie apart in time, between
those of every other, and what disturbed one pass shows as a wide range
rather than as the point."""

import statistics

from ..common.figures import PASSES, Point
from . import programs


# Below this share of its real time on its CPU, a thread was held up by
# something else on the machine.
ON_CPU = 0.95


def on_cpu(record):
    """The share of its real time each thread of a benchmark ran on its
    CPU: Google Benchmark adds up the threads' CPU times and averages their
    real times, so a thread that had to share its CPU shows here, and so
    does the one thread of a benchmark timed in CPU time, whose real time
    runs on while the other program has the CPU."""
    return record["cpu_time"] / (record["real_time"] * record.get("threads", 1))


def shared(record):
    """Whether a thread of a benchmark shared its CPU with another program."""
    return on_cpu(record) < ON_CPU


def from_passes(runs, figure):
    """{name: Point} of the passes' JSON (one korvane_bench run each).
    figure(record) gives a record's figure, (figure, shared) where a run
    can be disturbed by a thread that shared its CPU, (figure, shared, the
    figure by the wall clock) where the figure is timed otherwise, or None
    where it has none (a benchmark that measured no clock)."""
    values, flags, walls = {}, {}, {}
    for data in runs:
        for name, records in programs.by_name(data).items():
            got = figure(records[0])
            if got is None:
                continue
            got = got if isinstance(got, tuple) else (got, False)
            values.setdefault(name, []).append(got[0])
            flags.setdefault(name, []).append(got[1])
            if len(got) > 2 and got[2] is not None:
                walls.setdefault(name, []).append(got[2])
    # A figure by the wall clock only where every pass has one.
    return {
        name: Point(
            v,
            all(flags[name]),
            walls.get(name) if len(walls.get(name, ())) == len(v) else None,
        )
        for name, v in values.items()
    }


def wall_rate(record):
    """A one-thread record's items per second by the wall clock: Google
    Benchmark times it in CPU time, which another program on its CPU leaves
    alone, and a node is judged by what a job there would see; None where
    the record gives no times."""
    if not record.get("real_time") or "cpu_time" not in record:
        return None
    return record["items_per_second"] * record["cpu_time"] / record["real_time"]


def measure(bench, pattern, min_time, figure, passes=PASSES, on_result=None):
    """Runs every benchmark pattern picks once per pass, passes times:
    ({name: Point}, [each pass's JSON]); figure as from_passes takes it."""
    runs = [
        programs.bench(bench, pattern, 1, min_time, on_result=on_result)
        for _ in range(passes)
    ]
    return from_passes(runs, figure), runs


def huge_share(runs, name):
    """The median share of huge pages korvane_bench reported for a
    benchmark over the passes, or None where it reports none."""
    shares = [
        b["huge_pages"]
        for data in runs
        for b in programs.records(data)
        if b["name"] == name and "huge_pages" in b
    ]
    return statistics.median(shares) if shares else None


def pages_of(runs):
    """What korvane_bench asked of the system's pages, from its JSON context:
    (pages, transparent huge pages setting)."""
    context = runs[0].get("context", {}) if runs else {}
    return context.get("pages", "unknown"), context.get(
        "transparent_hugepage", "unknown"
    )
