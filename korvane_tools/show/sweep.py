"""The working-set sweep shown from its result (what sweep.json holds, just
measured or read back): its console lines, section by section as they
come, and its picture."""

import statistics

from ..common.cpus import cpu_list
from ..common.judge import MET, MISSED, UNDECIDED
from ..common.levels import human, memory_top, plateaus
from . import pairs, style
from .summary import sweep_curves
from .verdict import counted

M = 1048576
FIGURE_PIXELS = (style.WIDE.width, 620)


# The next step a verdict names, by its outcome.
ADVICE = {
    "rounds": "at this spread about {rounds} rounds decide it: korvane_sweep OUT "
    "--rounds {rounds}",
    "shared": "{busy}: run on the CPUs they leave free: taskset -c {free} korvane_sweep OUT",
    "quick": "without --quick the sweep checks its targets: korvane_sweep OUT",
    "missed": "the rounds show the figure short of its target, not a moment of "
    "noise; to see whether it follows the code or this CPU, run on another: "
    "taskset -c N korvane_sweep OUT",
    "undecided": "run again when the machine is quieter, or on another CPU: "
    "taskset -c N korvane_sweep OUT",
}


def pinned(data):
    return [f"pinned to CPU {data['cpu']}"]


def memory_label(result):
    return "memory" if result.get("memory_reached") in (True, None) else "largest sets"


def table(result):
    """The plateau of each kernel in each level, as lines: the median of its
    points' medians there."""
    levels = plateaus(result["caches"])
    names = [name for name, _, _ in levels[:-1]] + [memory_label(result)]
    lines = [
        f"{'kernel':<18}" + "".join(f"{name:>17}" for name in names),
        f"{'':<18}" + "".join(f"{'M/s':>9}{'GB/s':>8}" for _ in levels),
    ]
    for kernel, curve in result["points"].items():
        row = f"{kernel:<18}"
        for _, low, high in levels:
            found = [p["median"] for s, p in curve.items() if low <= int(s) <= high]
            if found:
                rate = statistics.median(found)
                row += f"{rate / M:>9.0f}{rate * 4 / 1e9:>8.1f}"
            else:
                row += f"{'-':>9}{'-':>8}"
        lines.append(row)
    return lines


def ringed(result):
    """The points drawn with a ring, and why, where there are any."""
    found = [p for c in result["points"].values() for p in c.values()]
    off = [p for p in found if p["disturbed"]]
    if not off:
        return []
    shared = sum(bool(p.get("shared")) for p in off)
    return [
        f"{len(off)} of {len(found)} points ringed: passes over 10 % apart"
        + (f", {shared} of them on a CPU shared in every pass" if shared else "")
    ]


def memory(result):
    """Whether the sweep's top reached memory, where it was judged."""
    if not result.get("memory_top"):
        return []
    sizes = {k: [int(s) for s in c] for k, c in result["points"].items()}
    kernel, smaller, largest = memory_top(sizes, result["caches"])
    top = result["memory_top"]["ratios"]["top"]
    reached = top["outcome"]
    said = {
        MET: "memory reached",
        MISSED: "memory not reached",
        UNDECIDED: "memory not shown either way",
    }[reached]
    return [
        f"{said}: {kernel}, {human(largest)} against {human(smaller)}",
        f"  {pairs.figure(top)} of {human(smaller)}'s rate, {top['rounds']} rounds"
        + ("" if reached == MET else "; the largest sets may still lie in a cache"),
    ] + pairs.cause(top)


def pages(result):
    share = result.get("huge_pages")
    if share is None:
        return []
    return [
        f"pages: {result['pages']} asked (transparent huge pages: "
        f"{result['transparent_hugepage']}); the largest set {share:.0%} in huge pages"
    ]


def korvane_16k(found):
    """The 16 KiB points against korvane's own figures."""
    lines = ["16 KiB, korvane_bench against korvane's own figure, on the same CPU:"]
    for k, f in found.items():
        if k == "rounds":
            continue
        sweep_rate, korvane_rate = (
            f"{r:>8.0f}" if r is not None else f"{'-':>8}"
            for r in (f["sweep"], f["korvane"])
        )
        j = f["ratio"]
        lines.append(
            f"  {k:<18} {sweep_rate} against {korvane_rate} M/s  {j['outcome']}: "
            f"{pairs.figure(j)}, {j['rounds']} rounds"
        )
        lines += pairs.cause(j)
    return lines


def pairs_of(data):
    kernel, test, cpu = data
    return [f"{kernel} against likwid-bench {test} on CPU {cpu}, system's pages:"]


SECTIONS = {
    "pinned": pinned,
    "table": table,
    "ringed": ringed,
    "memory": memory,
    "pages": pages,
    "korvane_16k": korvane_16k,
    "pairs of": pairs_of,
    "pair": pairs.pair,
    "named": pairs.named,
}


def lines(result):
    """Every line a run of the one-thread sweep printed, from its result."""
    found = pinned(result) + table(result) + ringed(result)
    found += memory(result) + pages(result)
    if "korvane_16k" in result:
        found += korvane_16k(result["korvane_16k"])
    for kernel, levels in result.get("likwid_pairs", {}).items():
        test = next(iter(levels.values()))["likwid_test"] if levels else ""
        found += pairs_of((kernel, test, result["likwid_cpu"]))
        for level, found_pair in levels.items():
            found += pairs.lines(level, found_pair)
    if "likwid_pairs" in result:
        found += pairs.named(result["targets"])
    return found


def threads_lines(result):
    """Every line of a run of the sweep with threads, from its result."""
    return table(result)


def draw(path, result, layout=style.WIDE, title=None, other=None):
    """The picture of a sweep's result, laid out for layout, under title (by
    default the result's own); other, where given, is (its label, another
    run's result): its lines dashed, in the same colours. Returns the
    smallest text in it, in pixels."""
    curves = sweep_curves(result)
    theirs = sweep_curves(other[1]) if other else {}
    title = title or result["title"]
    kernels = style.kernel_order(curves, theirs)
    entries = len(curves) + 1 + bool(other)
    fig, (ax,), room = style.panels(
        layout,
        1,
        style.legend_rows(entries, layout),
        style.title_lines(title, layout),
        height=FIGURE_PIXELS[1] if layout is style.WIDE else None,
    )
    sizes = sorted(
        {s for c in list(curves.values()) + list(theirs.values()) for s in c}
    )
    for kernel, curve in theirs.items():
        xs = sorted(curve)
        style.other_line(
            ax, xs, [curve[s] for s in xs], 1 / M, style.color_of(kernel, kernels)
        )
    if other:
        style.other_legend(ax, other[0])
    for kernel in curves:
        xs = sorted(curves[kernel])
        style.points_line(
            ax,
            xs,
            [curves[kernel][s] for s in xs],
            1 / M,
            style.color_of(kernel, kernels),
            label=kernel,
        )
    style.disturbed_legend(ax)
    style.size_axis(ax, sizes[0], sizes[-1])
    ax.set_yscale("log")
    style.log_axis(ax.yaxis)
    caches(ax, result["caches"], sizes)
    ax.set_xlabel("working set (bytes, logarithmic); dotted: this CPU's caches")
    ax.set_ylabel("M/s (2^20 floats/s, log)")
    gb = ax.secondary_yaxis(
        "right", functions=(lambda m: m * M * 4 / 1e9, lambda g: g * 1e9 / 4 / M)
    )
    gb.set_ylabel("GB/s (log)")
    style.log_axis(gb.yaxis)
    ax.grid(True, which="major", alpha=0.3)
    style.finish(fig, layout, title, room, style.legend_entries(ax))
    return style.save(fig, path)


def caches(ax, cache_list, sizes):
    """The caches within the sizes drawn, dotted, so that no dashed line of
    another run is taken for one; each named on top of the plot, outside
    its data."""
    cache_list = [(n, c) for n, c in cache_list if sizes[0] <= c <= sizes[-1]]
    for _, size in cache_list:
        ax.axvline(size, color="0.5", linestyle=":", linewidth=1.2)
    top = ax.secondary_xaxis("top")
    top.set_xticks([c for _, c in cache_list])
    top.set_xticklabels([name for name, _ in cache_list])
    top.tick_params(length=0)


def wrote(result, picture, data):
    """The line that says where the run's picture and JSON went."""
    if "threads" in result:
        sizes = {s for c in result["points"].values() for s in c}
        threads = counted(result["threads"], "thread")
        return (
            f"wrote {picture} (picture) and {data} for {len(sizes)} sizes, "
            f"{threads} on CPUs {cpu_list(result['cpus'])}"
        )
    return f"wrote {picture} (picture) and {data} for {len(result['sizes'])} sizes"
