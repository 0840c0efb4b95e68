"""The core's own limits shown from their result (what limits.json holds,
just measured or read back): the console lines, section by section as they
come, and the picture: floats per cycle against accumulators, one panel
per vector width, and korvane's kernels beyond the first-level cache."""

from ..common import clock
from ..common.bounds import GROWTH, latency_bound, throughput_cap
from ..common.figures import Point
from ..common.levels import human
from . import pairs, style
from .verdict import counted, wrapped

LANES = {"sse": 4, "avx": 8, "avx512": 16}
# The floats each call of a kernel sums: korvane's buffer.
CALL_FLOATS = 4096
VECTOR_ISAS = ("sse", "avx", "avx512")
LATENCY_BOUND_KERNELS = ("korvane_base", "korvane_sse", "korvane_avx")
# korvane's kernels, each with its own marker in every panel.
KERNEL_MARKERS = {
    "korvane_base": "P",
    "korvane_sse": "D",
    "korvane_sse_4loop": "s",
    "korvane_avx": "^",
    "korvane_avx_4loop": "*",
}
# Apart from korvane's kernels' own (matplotlib's first five) and from the
# bounds' greys.
LADDER_COLORS = {"sse": "#17becf", "avx": "#8c564b", "avx512": "#bcbd22"}


# The next step a verdict names, by its outcome.
ADVICE = {
    "rounds": "at this spread about {rounds} rounds decide it: korvane_limits OUT "
    "--rounds {rounds}",
    "shared": "{busy}: run on the CPUs they leave free: taskset -c {free} korvane_limits OUT",
    "quick": "without --quick the run checks its targets: korvane_limits OUT",
    "missed": "a limit missed on one core holds from run to run; to see whether "
    "it follows the code or this core, run on another: taskset -c N korvane_limits OUT",
    "undecided": "the core's clock moved, or the machine did: run again when it "
    "is quieter, or on another core: taskset -c N korvane_limits OUT",
}


def pinned(data):
    return [f"pinned to CPU {data['cpu']}"]


def clock_moved(entry):
    """A set whose benchmarks were run again because the core's clock moved
    during them."""
    return [
        f"{entry['title']}: the core's clock moved during "
        f"{counted(entry['runs'], 'run')} of "
        f"{counted(entry['benchmarks'], 'benchmark')};",
        f"  each run again, up to {entry['tries']} times"
        + (
            f", and {entry['still']} still moved: undecided"
            if entry["still"]
            else ", until it held"
        ),
    ]


def cell(value, width, digits=2, percent=False):
    if value is None:
        return f"{'-':>{width}}"
    return f"{value:>{width}.{digits}%}" if percent else f"{value:>{width}.{digits}f}"


def limit_lines(result):
    """The clock, and each adder's latency and throughput."""
    _, low, high = clock.summary(result["benchmarks"])
    lines = [
        f"processor: {result['processor']}, core clock {result['core_mhz']:.0f} MHz "
        f"(median over the benchmarks; {low:.0f} to {high:.0f})"
    ]
    for isa, found in result["limits"].items():
        latency, throughput = found["latency_cycles"], found["adds_per_cycle"]
        if throughput is None:
            lines.append(
                f"{isa}: add latency L = {latency:.2f} cycles (korvane_base's own "
                "add)"
            )
            continue
        lines.append(
            f"{isa}: add latency L = {latency:.2f} cycles, throughput "
            f"T = {throughput:.2f} adds per cycle, L x T = "
            f"{found['accumulators_needed']:.1f} accumulators"
        )
    return lines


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


def above(rows):
    """Why a figure can stand above its bound, where one does: a sentence
    for the latency-bound ones, and one for those above a cap; None where
    none stands above its bound."""
    said = []
    over = [r for r in rows if r["share"] is not None and r["share"] > 1]
    latency = [r for r in over if r["binds"] == "latency"]
    if latency:
        figures = ", ".join(f"{r['kernel']} {r['share']:.1%}" for r in latency)
        first = max(latency, key=lambda r: r["share"])
        chain = CALL_FLOATS // (first["lanes"] * first["accumulators"])
        said.append(
            f"Above the latency bound ({figures}): the bound is one chain of adds "
            "per accumulator, each add waiting L cycles for the one before; but "
            "each call's chains start anew, so the core begins the next call's "
            "while this one's last adds are in flight, and the shorter a call's "
            "chain (4096 / (lanes x acc) adds: "
            f"{chain} for {first['kernel']}), the more that overlap gains."
        )
    capped = [r for r in over if r["binds"] != "latency"]
    if capped:
        figures = ", ".join(f"{r['kernel']} {r['share']:.1%}" for r in capped)
        said.append(
            f"Above the {capped[0]['binds']} cap ({figures}): the cap is a rate "
            "measured by a benchmark of its own, at another moment of the core; "
            "a figure above it says the cap was measured low."
        )
    return said


def first_level(result):
    """The 16 KiB block: the clock and the limits, the table, the clock over
    the AVX-512 ladder, where each ladder stops growing, and the kernels
    against their latency bounds."""
    rows = result["kernels"]
    lines = limit_lines(result) + ["16 KiB, in the first-level cache:"]
    lines += row_lines(rows)
    if result.get("avx512_clock"):
        lines.append(result["avx512_clock"]["text"])
    for isa, stop in result["saturation"].items():
        lines.append(
            f"{isa} ladder stops growing by more than {GROWTH:.0%} at "
            f"{stop} accumulators; L x T = "
            f"{result['limits'][isa]['accumulators_needed']:.1f}"
        )
    for name in LATENCY_BOUND_KERNELS:
        for r in rows:
            if r["kernel"] == name and r["floats_per_cycle"] is not None:
                excess = r["floats_per_cycle"] / r["latency_bound"] - 1
                lines.append(f"{name}: {excess:+.1%} against its latency bound")
    for sentence in above(rows):
        lines += wrapped(sentence, "", "  ")
    return lines


def level_lines(result):
    lines = [
        "beyond L1: the best ladder kernel's rate caps every kernel "
        "(load), floats per cycle"
    ]
    for level, found in result["levels"].items():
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


def pair(data):
    cpu, found = data
    return [
        f"{found['kernel']} against likwid-bench {found['likwid_test']} on CPU {cpu}:"
    ] + pairs.lines("L1", found)


SECTIONS = {
    "pinned": pinned,
    "clock moved": clock_moved,
    "16k": first_level,
    "levels": level_lines,
    "pair": pair,
}


def lines(result):
    """Every line a run of the limits printed, from its result."""
    moved = result.get("clock_moved", [])
    found = pinned(result)
    for entry in moved:
        if entry["title"] == "16 KiB":
            found += clock_moved(entry)
    found += first_level(result)
    if result["quick"]:
        return found
    for entry in moved:
        if entry["title"] != "16 KiB":
            found += clock_moved(entry)
    found += level_lines(result)
    for pair_found in (result["likwid"] or {}).values():
        found += pair((result["cpu"], pair_found))
    return found


def figure_json(result, drawn):
    """What limits.json keeps of its picture: its size, its smallest text,
    its panels' plot areas, and the colours of the ladders and kernels."""
    kernels = korvane_kernels(result["kernels"])
    return dict(
        drawn,
        ladder_colors={
            i: LADDER_COLORS[i] for i in VECTOR_ISAS if i in result["limits"]
        },
        kernel_colors={k: style.color_of(k, kernels) for k in kernels},
    )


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


def ladder_panel(ax, isa, rows, limits, other=None, layout=style.WIDE, panels=4):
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
        [Point([r["floats_per_cycle"], *r["range"]]) for r in ladder],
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
            [Point([r["floats_per_cycle"]]) for r in theirs],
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
    style.panel_title(
        ax,
        f"{name}, {lanes} floats per vector, 16 KiB: L {latency:.2f}, "
        f"T {throughput:.2f}",
        layout,
        panels,
    )
    ax.grid(True, alpha=0.3)


def level_points(rows, levels, names, kernel):
    """A kernel's Point at L1 (rows) and at each further level, or None."""
    found = []
    for level in names:
        pool = rows if level == "L1" else levels.get(level, {}).get("rows", [])
        r = next((r for r in pool if r["kernel"] == kernel and r["range"]), None)
        found.append(Point([r["floats_per_cycle"], *r["range"]]) if r else None)
    return found


def levels_panel(ax, rows, levels, other=None, layout=style.WIDE, panels=4):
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
    style.panel_title(
        ax, "korvane's kernels beyond the first-level cache", layout, panels
    )
    ax.grid(True, which="major", alpha=0.3)


def panel_names(limits):
    """The picture's panels: one per vector width, and the levels."""
    return [isa for isa in VECTOR_ISAS if isa in limits] + ["levels"]


def limits_of(result):
    """{isa: (L, T)} of a result."""
    return {
        isa: (v["latency_cycles"], v["adds_per_cycle"])
        for isa, v in result["limits"].items()
    }


def draw(path, result, layout=style.WIDE, title=None, other=None):
    """Writes the picture of a result, laid out for layout, under title (by
    default the result's own): {"pixels", "text_px" (its smallest text),
    "plot_areas": each panel's (left, top, right, bottom) in pixels from the
    top left corner}. other, where given, is (its label, another run's
    result): drawn dashed."""
    rows, limits, levels = result["kernels"], limits_of(result), result["levels"]
    title = title or result["title"]
    theirs = (other[0], other[1]["kernels"], other[1]["levels"]) if other else None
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
        ladder_panel(
            panels[isa], isa, rows, limits, theirs and theirs[:2], layout, len(names)
        )
    levels_panel(panels["levels"], rows, levels, theirs, layout, len(names))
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


def wrote(result, picture, data):
    """The line that says where the run's picture and JSON went."""
    return f"wrote {picture} (picture) and {data}"
