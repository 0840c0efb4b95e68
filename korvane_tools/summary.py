"""What a report shows of each command's JSON: its headline table, the
figures its targets were judged on, and its points again, to draw another
run's lines beside this one's."""

import statistics

from .levels import human, plateaus
from .points import Point

M = 1048576


def point(figure):
    """A Point back from the JSON of one (median, min, max, passes)."""
    return Point(
        figure.get("passes") or [figure["median"], figure["min"], figure["max"]]
    )


def sweep_curves(data):
    """{kernel: {bytes: Point}} of a sweep.json."""
    return {
        k: {int(s): point(f) for s, f in sizes.items()}
        for k, sizes in data["points"].items()
    }


def scaling_figures(data):
    """({set: {kernel: {threads: Point}}}, the thread counts) of a
    scaling.json."""
    figures = {
        which: {
            k: {int(n): point(f) for n, f in counts.items()}
            for k, counts in kernels.items()
        }
        for which, kernels in data["bytes_per_second"].items()
    }
    return figures, data["counts"]


def sweep_table(data):
    """The plateau of each kernel in each level, in M/s: (the levels' names,
    {kernel: {level: M/s}})."""
    levels = plateaus(data["caches"])
    memory = "memory" if data.get("memory_reached") in (True, None) else "largest sets"
    names = [n for n, _, _ in levels[:-1]] + [memory]
    rows = {}
    for kernel, sizes in data["points"].items():
        row = {}
        for name, (_, low, high) in zip(names, levels):
            found = [f["median"] for s, f in sizes.items() if low <= int(s) <= high]
            if found:
                row[name] = statistics.median(found) / M
        rows[kernel] = row
    return names, rows


def scaling_table(data):
    """Each set's GB/s of all threads at each count: ({set: its heading},
    {set: {kernel: {threads: GB/s}}})."""
    heads = {
        "L2": "L2 set (GB/s)",
        "memory": f"{data.get('memory_name', 'memory set')}, "
        f"{human(int(list(data['sizes']['memory'].values())[-1]))} (GB/s)",
    }
    rows = {
        which: {
            k: {int(n): f["median"] / 1e9 for n, f in counts.items()}
            for k, counts in kernels.items()
        }
        for which, kernels in data["bytes_per_second"].items()
    }
    return heads, rows


def limits_table(data):
    """{kernel: (floats per cycle, bound, share of the bound, what binds)}
    of the 16 KiB table, korvane's kernels and the ladder."""
    return {
        r["kernel"]: (r["floats_per_cycle"], r["bound"], r["share"], r["binds"])
        for r in data["kernels"]
    }


def targets(data):
    """A part's targets as the page shows them: (its state, every target
    judged, what was named but not judged); state is 'not checked' for a
    quick run, else 'missed' where one was missed, 'undecided' where none
    was missed but one could not be decided, or 'met'."""
    if data.get("quick"):
        return "not checked", [], []
    found = data.get("targets", {})
    judged, named = found.get("judged", []), found.get("named", [])
    outcomes = {t["outcome"] for t in judged}
    state = (
        "missed"
        if "missed" in outcomes
        else "undecided"
        if "undecided" in outcomes
        else "met"
    )
    return state, judged, named
