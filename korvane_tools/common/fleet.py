"""The fleet's statistics: each node's figures, read from its saved report,
held against the median of the nodes of its processor. Plain arithmetic on
saved results, so that a test can feed it a simulated fleet.

A node's figure is the median of its own rounds or passes, with their
interval (the judge's, from six values on; below, their lowest and highest);
its ratio is that against the fleet's median of the figure, and so is its
interval. It is

  slow       where the interval lies wholly below the threshold (95 %)
  fast       where it lies wholly above its mirror (105 %)
  noisy      otherwise, where the interval is wider than the threshold can
             decide (twice the room below 100 %): said so, and no node's
             state
  undecided  where it straddles the threshold: its own figure moved too much
             to tell
  within     otherwise

and only figures timed by the wall clock or the core's cycles are judged:
those timed in processor time (korvane's own lines, a one-thread benchmark
of Google Benchmark) miss what another program on a node's CPU takes, and
are shown."""

import statistics

from .judge import interval
from .levels import plateaus

THRESHOLD = 0.95
SLOW, FAST, UNDECIDED, WITHIN = "slow", "fast", "undecided", "within"
# A figure whose interval is wider than the threshold can decide: it names a
# node slow or fast where even so its interval lies beyond the threshold, and
# says nothing else of it.
NOISY = "noisy"
# A korvane run this much longer than its 7.5 s of rounds: the node's CPU was
# shared, whatever its processor-time figures say.
KORVANE_SECONDS, LONG_RUN = 7.5, 1.3
M = 1048576


class Figure:
    """One figure of a node: its median over its rounds or passes, their
    interval, its unit, and whether a node is judged on it."""

    def __init__(self, values, unit, judged=True):
        self.values = [v for v in values if v is not None]
        self.value = statistics.median(self.values)
        found = interval(self.values) if len(self.values) >= 6 else None
        self.low, self.high = found or (min(self.values), max(self.values))
        self.unit, self.judged = unit, judged

    def json(self):
        return {
            "value": self.value,
            "low": self.low,
            "high": self.high,
            "values": self.values,
            "unit": self.unit,
            "judged": self.judged,
        }


def korvane_figures(report):
    """korvane's five kernels as it printed them (processor time: shown), and
    from the 16 KiB rounds, where the run held them, korvane_bench's by the
    wall clock (judged) and the wall time of each whole korvane run."""
    found = {}
    rounds = report["parts"]["sweep"].get("korvane_16k")
    sides = rounds["rounds"]["sides"] if rounds else {}
    for k, rate in report["korvane"]["rates"].items():
        mine = [r[k] for r in sides.get("korvane", [])] or [rate]
        found[f"korvane/{k}"] = Figure(mine, "M/s", judged=False)
        wall = [r.get(f"{k} wall") for r in sides.get("korvane_bench", [])]
        if any(v is not None for v in wall):
            found[f"16k/{k}"] = Figure(wall, "M/s")
    walls = [r["wall"] for r in sides.get("korvane", []) if "wall" in r]
    if walls:
        found["korvane/seconds"] = Figure(walls, "s", judged=False)
    return found


def sweep_figures(sweep, kernel="korvane_avx_4loop"):
    """Each level of the one-core sweep, kernel's plateau: by the wall clock
    where the run saved it (judged), else in processor time (shown). A
    pass's plateau is the median of its points' figures there."""
    found = {}
    curve = sweep["points"].get(kernel, {})
    for level, low, high in plateaus(sweep["caches"]):
        inside = [p for s, p in curve.items() if low <= int(s) <= high]
        if not inside:
            continue
        wall = all(p.get("wall_passes") for p in inside)
        key = "wall_passes" if wall else "passes"
        count = min(len(p[key]) for p in inside)
        passes = [
            statistics.median(p[key][i] for p in inside) * 4 / 1e9 for i in range(count)
        ]
        found[f"sweep/{level}"] = Figure(passes, "GB/s", judged=wall)
    return found


def scaling_figures(scaling, kernel="korvane_avx_4loop"):
    """Memory on every core: kernel on all threads over the memory set, by
    the wall clock; the rounds of its pair against likwid-bench where the run
    held one (more of them than passes), else its point's passes."""
    n = str(scaling["counts"][-1])
    pair = (scaling.get("likwid_pairs") or {}).get(kernel, {}).get("memory")
    if pair:
        values = pair["rounds"]["sides"]["korvane_bench"]
    else:
        point = scaling["bytes_per_second"]["memory"].get(kernel, {}).get(n)
        if not point:
            return {}
        values = point["passes"]
    return {f"memory/{n} threads": Figure([v / 1e9 for v in values], "GB/s")}


def limits_figures(limits):
    """The best rung of each width's ladder, in the core's own cycles (judged):
    its passes' median and range."""
    found = {}
    for isa in ("avx", "avx512"):
        rungs = [
            r
            for r in limits["kernels"]
            if r["ladder"] and r["isa"] == isa and r["floats_per_cycle"] is not None
        ]
        if rungs:
            top = max(rungs, key=lambda r: r["floats_per_cycle"])
            low, high = top["range"]
            figure = Figure([top["floats_per_cycle"]], "floats/cycle")
            figure.low, figure.high = low, high
            found[f"ladder/{isa}"] = figure
    return found


def figures(report):
    """{name: Figure} of a saved report: what its profile measured."""
    parts = report["parts"]
    found = korvane_figures(report)
    found.update(sweep_figures(parts["sweep"]))
    found.update(scaling_figures(parts["scaling"]))
    found.update(limits_figures(parts["limits"]))
    return found


def processor(report):
    """What a node's figures can be held against: its processor's name and
    what korvane runs there, and whether AVX-512 is usable."""
    detect = report.get("detect", {})
    avx512 = detect.get("avx512 (korvane-bench only)", "").split(":")[0]
    return (report["machine"]["processor"], detect.get("korvane runs", ""), avx512)


def verdict(low, high, threshold):
    """A ratio's interval against the threshold."""
    if high < threshold:
        return SLOW
    if low > 2 - threshold:
        return FAST
    if high - low > 2 * (1 - threshold):
        return NOISY
    if low < threshold:
        return UNDECIDED
    return WITHIN


# The chance, for the whole fleet, that a healthy node of it is named: each
# of N nodes is held to a share of it (FLEET / N).
FLEET = 0.05


def spread(values):
    """How far healthy nodes' figures lie apart: 1.4826 median absolute
    deviations (a standard deviation, were they normal) as a share of their
    median, robust to the few slow ones; None for fewer than three."""
    if len(values) < 3:
        return None
    m = statistics.median(values)
    return 1.4826 * statistics.median(abs(v - m) for v in values) / m


def room(spread_, nodes):
    """How far a node's ratio may lie from 1 by the spread of the fleet's
    healthy nodes alone, each of nodes held to its share of FLEET."""
    if spread_ is None:
        return None
    z = statistics.NormalDist().inv_cdf(1 - FLEET / 2 / max(nodes, 1))
    return z * spread_


def judged(nodes, threshold=THRESHOLD, reference=None):
    """The nodes ({name: {figure name: Figure}}) of one processor against
    their fleet's medians, or a saved reference's ({"medians", "spreads",
    "nodes"}): ({figure: the fleet's median}, {figure: its spread over the
    nodes}, {node: {figure: {"ratio", "low", "high", "verdict"}}}).
    A node's interval is its own rounds' or passes', widened to what the
    fleet's healthy nodes spread, so that the threshold holds for the fleet
    as a whole, not node by node."""
    names = sorted({f for found in nodes.values() for f in found})
    if reference:
        medians, spreads = reference["medians"], reference.get("spreads", {})
        count = reference.get("nodes", len(nodes))
    else:
        values = {
            f: [found[f].value for found in nodes.values() if f in found] for f in names
        }
        medians = {f: statistics.median(v) for f, v in values.items()}
        spreads = {f: spread(v) for f, v in values.items()}
        count = len(nodes)
    held = {}
    for node, found in nodes.items():
        held[node] = {}
        for f, figure in found.items():
            m = medians.get(f)
            if not m:
                continue
            ratio = figure.value / m
            wide = room(spreads.get(f), count)
            # Two nodes, or one against no spread: no telling which is the
            # fleet's own.
            wide = 1.0 if wide is None else wide
            low = min(figure.low / m, ratio - wide)
            high = max(figure.high / m, ratio + wide)
            held[node][f] = {
                "ratio": ratio,
                "low": low,
                "high": high,
                "verdict": verdict(low, high, threshold) if figure.judged else None,
            }
    return medians, spreads, held


def state(node):
    """A node's state from its judged figures: slow where one is, else
    undecided where one is, else fast where one is, else within."""
    verdicts = {v["verdict"] for v in node.values()}
    for outcome in (SLOW, UNDECIDED, FAST):
        if outcome in verdicts:
            return outcome
    return WITHIN


def long_runs(found):
    """Whether a node's korvane runs took much longer than their rounds: its
    CPU was shared, which korvane's own figures do not show."""
    seconds = found.get("korvane/seconds")
    return bool(seconds) and seconds.value > KORVANE_SECONDS * LONG_RUN
