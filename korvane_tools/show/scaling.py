"""Every core at once shown from its result (what scaling.json holds, just
measured or read back): its console lines, section by section as they
come, and its picture."""

from ..common.bounds import stops_paying
from ..common.cpus import cpu_list
from ..common.figures import PASSES, point
from ..common.judge import MET, MISSED, UNDECIDED
from ..common.levels import CHECK_MEMORY, LARGEST, human
from . import pairs, style
from .summary import scaling_figures

FIGURE_PIXELS = (style.WIDE.width, 640)
SETS = ("L2", "memory")


# The next step a verdict names, by its outcome.
ADVICE = {
    "rounds": "at this spread about {rounds} rounds decide it: korvane_scaling OUT "
    "--rounds {rounds}",
    "shared": "{busy}: run on the CPUs they leave free: taskset -c {free} korvane_scaling OUT",
    "quick": "without --quick the run checks its targets: korvane_scaling OUT",
    "missed": "the rounds show the figure short of its target, not a moment of "
    "noise; to see from how many cores on, run on fewer CPUs: taskset -c 0-7 "
    "korvane_scaling OUT",
    "undecided": "run again when the machine is quieter (every CPU it runs on "
    "counts), or on fewer CPUs: taskset -c 0-7 korvane_scaling OUT",
}


def search_step(step):
    """One step of the memory search: twice the set against the set."""
    found = step["ratios"]["twice"]
    outcome = {
        MET: "within 5 %",
        MISSED: "slower: still cache",
        UNDECIDED: "undecided: doubled again",
    }[found["outcome"]]
    line = (
        f"memory search: {human(step['twice'])} at "
        f"{pairs.of(found, human(step['bytes']))}: "
    )
    if not found["rounds"]:
        # Why, the line that says where the search stopped says.
        return [line + "no round counted"]
    return [line + outcome] + pairs.cause(found)


def search_stopped(data):
    stopped, size = data
    return [f"memory search: {stopped}: it stops at {human(size)}"]


def memory_size(result):
    return list(result["sizes"]["memory"].values())[-1]


def memory_set(result):
    """Which set the run holds as memory, and why."""
    size, found = memory_size(result), result["memory_found"]
    if result.get("memory_chosen") == "check":
        return [
            f"memory set: {human(size)}, {CHECK_MEMORY} times the CPUs' last-level "
            "caches (a check searches for none)"
        ]
    if found and not result["memory_probe"]:
        return [f"memory set: {human(size)}, as given"]
    if result["quick"]:
        return []
    if found:
        return [
            f"memory set: {human(size)}, where {human(2 * size)} runs within 5 % of it"
        ]
    return [f"{LARGEST}: {human(size)} (no larger size could be tried)"]


def points_line(data):
    kernels, counts, cpus = data
    count = len(kernels) * len(counts) * len(SETS)
    return [
        f"{count} points: {len(kernels)} kernels x {len(counts)} thread counts x "
        f"2 sets, on CPUs {cpu_list(cpus)}, {PASSES} passes"
    ]


def sizes_of(result):
    return {
        w: {int(n): s for n, s in result["sizes"][w].items()} for w in result["sizes"]
    }


def roof_of(result):
    return {int(n): point(f) for n, f in result["likwid_load_avx_memory"].items()}


def tables(result):
    """Both sets' tables of medians, as lines."""
    figures, counts = scaling_figures(result)
    roof, sizes, l2 = roof_of(result), sizes_of(result), result["l2"]
    heads = {
        "L2": f"L2 set: each slice at most half of its {human(l2)} L2",
        "memory": f"{result['memory_name']}: {human(sizes['memory'][counts[-1]])}",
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
        for kernel, found in rows.items():
            line = f"{kernel:<22}"
            for n in counts:
                p = found.get(n)
                line += f"{p.median / 1e9:>10.1f}" if p else f"{'-':>10}"
            if which == "memory" and all(n in found for n in counts):
                at = stops_paying({n: found[n].median for n in counts}, counts)
                line += f"   {at if at else 'still growing at ' + str(counts[-1])}"
            lines.append(line)
    return lines


def ringed(result):
    if not result["disturbed"]:
        return []
    total = sum(len(c) for k in result["bytes_per_second"].values() for c in k.values())
    return [
        f"{len(result['disturbed'])} of {total} points ringed: passes over 10 % apart, "
        "or a thread sharing its CPU in every pass"
    ]


def pairs_of(data):
    kernel, test, n, cpus = data
    return [
        f"{kernel} against likwid-bench {test}, {n} threads (CPUs "
        f"{cpu_list(cpus)}), system's pages:"
    ]


SECTIONS = {
    "search step": search_step,
    "search stopped": search_stopped,
    "memory set": memory_set,
    "points": points_line,
    "tables": tables,
    "ringed": ringed,
    "pairs of": pairs_of,
    "pair": pairs.pair,
    "named": pairs.named,
}


def lines(result):
    """Every line a scaling run printed, from its result."""
    found = []
    for step in result["memory_probe"]:
        found += search_step(step)
    if result.get("memory_stopped"):
        found += search_stopped((result["memory_stopped"], memory_size(result)))
    kernels = list(result["bytes_per_second"]["L2"])
    found += memory_set(result)
    found += points_line((kernels, result["counts"], result["cpus"]))
    found += tables(result) + ringed(result)
    n = result["counts"][-1]
    for kernel, sets in result.get("likwid_pairs", {}).items():
        test = next(iter(sets.values()))["likwid_test"] if sets else ""
        found += pairs_of((kernel, test, n, result["cpus"]))
        for which, found_pair in sets.items():
            found += pairs.lines(which, found_pair)
    if "likwid_pairs" in result:
        found += pairs.named(result["targets"])
    return found


def draw(path, result, layout=style.WIDE, title=None, other=None):
    """The picture of a scaling run's result, laid out for layout, under
    title (by default the result's own); other, where given, is (its label,
    another run's result): its lines dashed, in the same colours. Returns
    the smallest text in it, in pixels."""
    figures, counts = scaling_figures(result)
    roof, sizes = roof_of(result), sizes_of(result)
    title = title or result["title"]
    theirs, their_counts = (
        scaling_figures(other[1]) if other else ({"L2": {}, "memory": {}}, [])
    )
    kernels = style.kernel_order(figures["L2"], theirs["L2"])
    entries = len(kernels) + bool(roof) + 1 + bool(other)
    fig, axes, room = style.panels(
        layout,
        len(SETS),
        style.legend_rows(entries, layout),
        style.title_lines(title, layout),
        height=FIGURE_PIXELS[1] if layout is style.WIDE else None,
    )
    ticks = sorted(set(counts) | set(their_counts))
    titles = {
        "L2": f"L2 set: each thread's slice at most half of its {human(result['l2'])} L2",
        "memory": f"{result['memory_name']}: {human(sizes['memory'][counts[-1]])} "
        "split over the threads",
    }
    for ax, which in zip(axes, SETS):
        for kernel, found in theirs[which].items():
            xs = sorted(found)
            style.other_line(
                ax, xs, [found[n] for n in xs], 1e-9, style.color_of(kernel, kernels)
            )
        for kernel in figures[which]:
            style.points_line(
                ax,
                counts,
                [figures[which][kernel].get(n) for n in counts],
                1e-9,
                style.color_of(kernel, kernels),
                label=kernel if which == "L2" else None,
            )
        if which == "memory" and roof:
            style.points_line(
                ax,
                counts,
                [roof.get(n) for n in counts],
                1e-9,
                "black",
                label="likwid-bench load_avx",
                linestyle=(0, (1, 1)),
            )
        axes_of(ax, which, ticks)
        style.panel_title(ax, titles[which], layout, len(SETS))
    style.disturbed_legend(axes[0], "passes over 10 % apart, or a CPU shared")
    if other:
        style.other_legend(axes[0], other[0])
    handles, labels = style.legend_entries(axes[0])
    more = axes[1].get_legend_handles_labels()
    style.finish(fig, layout, title, room, (handles + more[0], labels + more[1]))
    return style.save(fig, path)


def axes_of(ax, which, ticks):
    """A panel's axes: threads on a log scale ticked at the counts; GB/s on
    a log scale in L2, a linear one from 0 in memory."""
    t = style.ticker()
    ax.set_xscale("log", base=2)
    ax.xaxis.set_major_locator(t.FixedLocator(ticks))
    ax.xaxis.set_major_formatter(t.FixedFormatter([str(n) for n in ticks]))
    ax.xaxis.set_minor_locator(t.NullLocator())
    if which == "L2":
        ax.set_yscale("log")
        style.log_axis(ax.yaxis)
        ax.set_ylabel("GB/s, all threads (log)")
    else:
        ax.set_ylim(bottom=0)
        ax.set_ylabel("GB/s, all threads (linear)")
    ax.set_xlabel("threads, each on its own CPU (log)")
    ax.grid(True, which="major", alpha=0.3)


def wrote(result, picture, data):
    """The line that says where the run's picture and JSON went."""
    return f"wrote {picture} (picture) and {data} (its figures)"
