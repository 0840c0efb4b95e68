"""What a report shows of each command's JSON: its headline table, the
figures its targets were judged on, and its points again, to draw another
run's lines beside this one's."""

import statistics

from ..common.figures import point
from ..common.levels import human, plateaus

M = 1048576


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


class Cell:
    """One figure of a table with its range: its median, and the lowest
    and highest it took (over passes, or over a plateau's points)."""

    def __init__(self, median, low=None, high=None):
        self.median = median
        self.low = median if low is None else low
        self.high = median if high is None else high

    def overlaps(self, other):
        """Whether two figures' ranges overlap: no difference shown."""
        return self.low <= other.high and other.low <= self.high

    def __repr__(self):
        return f"Cell({self.median}, {self.low}, {self.high})"


def sweep_table(data):
    """The plateau of each kernel in each level, in M/s: (the levels' names,
    {kernel: {level: Cell}}, {level: (its smallest, its largest size)}). A
    plateau is the median of the medians of the points well inside its
    level, its range the medians of their lowest and highest passes."""
    levels = plateaus(data["caches"])
    memory = "memory" if data.get("memory_reached") in (True, None) else "largest sets"
    names = [n for n, _, _ in levels[:-1]] + [memory]
    rows, bounds = {}, {}
    for kernel, sizes in data["points"].items():
        row = {}
        for name, (_, low, high) in zip(names, levels):
            found = [(int(s), f) for s, f in sizes.items() if low <= int(s) <= high]
            if found:
                row[name] = Cell(
                    *(
                        statistics.median(f[key] for _, f in found) / M
                        for key in ("median", "min", "max")
                    )
                )
                bounds[name] = (min(s for s, _ in found), max(s for s, _ in found))
        rows[kernel] = row
    return names, rows, bounds


def scaling_table(data):
    """Each set's GB/s of all threads at each count: ({set: its heading},
    {set: {kernel: {threads: Cell}}}, {set: {threads: bytes}})."""
    heads = {
        "L2": "L2 set (GB/s)",
        "memory": f"{data.get('memory_name', 'memory set')}, "
        f"{human(int(list(data['sizes']['memory'].values())[-1]))} (GB/s)",
    }
    rows = {
        which: {
            k: {
                int(n): Cell(f["median"] / 1e9, f["min"] / 1e9, f["max"] / 1e9)
                for n, f in counts.items()
            }
            for k, counts in kernels.items()
        }
        for which, kernels in data["bytes_per_second"].items()
    }
    sizes = {
        which: {int(n): int(b) for n, b in counts.items()}
        for which, counts in data["sizes"].items()
    }
    return heads, rows, sizes


def limits_table(data):
    """The 16 KiB table as the console prints it: {kernel: {"lanes",
    "accumulators", "floats/cycle" (a Cell), "bound", "of bound", "binds"}},
    korvane's kernels and the ladder."""
    rows = {}
    for r in data["kernels"]:
        fpc = r["floats_per_cycle"]
        rows[r["kernel"]] = {
            "lanes": r["lanes"],
            "accumulators": r["accumulators"],
            "floats/cycle": Cell(fpc, *(r["range"] or [fpc, fpc])) if fpc else None,
            "bound": r["bound"],
            "of bound": r["share"],
            "binds": r["binds"],
        }
    return rows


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
