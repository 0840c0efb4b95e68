"""Draws how fast all of this processor's cores sum together, against the
number of cores, in their second-level caches and in memory.

korvane_bench splits one working set into one slice per thread and pins
thread i to the i-th CPU this process may run on (benchmarks
KERNEL/BYTES/real_time/threads:N, for N = 1, 2, 4, 8, ... and P, every
allowed CPU). This command runs each kernel at every thread count on two
working sets:

  L2      each thread's slice in its own second-level cache: N times half
          of it, or the largest sweep size below that
  memory  the smallest size at which the rate of all P threads has stopped
          falling: from the sweep's top size it doubles while
          korvane_avx_4loop on P threads at twice the size is shown more
          than 5 % slower in rounds (judge.py), and again where the rounds
          cannot tell, up to half of the memory available. The one size
          serves every thread count: beyond the caches of P threads is
          beyond those of fewer. Processors whose
          last-level cache comes in pieces (one per chiplet) hold a set
          split over their threads in all pieces at once, so a set beyond
          one piece can still be cache. Where the limit comes first, the
          set is called the largest set, not shown to be beyond the caches.
          --memory-bytes sets it by hand.

and writes into OUT:

  scaling.png   GB/s of all threads together against the thread count,
                one line per kernel, each point with its range, one panel
                per set; likwid-bench's load_avx (pure loads, same N, same
                size, same CPUs) as the roof of the memory set
  scaling.json  every figure of the picture (median, lowest and highest of
                its passes), the sizes, the memory search and the CPUs

and prints a table of both sets. Each point is the median of three passes
over all points (kernels and counts interleaved); a point whose passes lie
more than 10 % apart, or in which a thread shared its CPU in every pass (its
CPU time under 95 % of its real time), is marked disturbed; the latter is
measured again in a full run.

A full run also checks its targets, each judged in rounds (judge.py), and
exits 1 if one is missed or undecided: at N = P, korvane_avx_4loop (and
avx512_acc/4 against sum_sp_avx512, where AVX-512 is usable) at 95 % or
more of likwid-bench's sum_sp_avx at the same working set and thread
count, in both sets, both on the CPUs likwid-bench reports for its domain
S0; a round in which a side shared its CPUs is run again. The run also
prints the thread count from which the memory set grows by
5 % or less per step. --quick runs two thread counts (1 and P) on the
sweep's top size with short passes, searches nothing, checks no target and
needs no likwid-bench: that only shows it works.
"""

import json
import re
import sys

from . import cli, judge, machine, pairs, points, programs, style
from .bounds import stops_paying
from .exits import Usage
from .judge import MET, MISSED, UNDECIDED
from .levels import human, l2_sets, point_of, thread_key, thread_name, thread_points
from .progress import ROUNDS
from .remeasure import settle

# The doublings the memory search is planned with: on this project's
# shared machines it took four and five in full runs, most undecided.
SEARCH_STEPS = 4
from .targets import Tally

FIGURE_PIXELS = (style.WIDE.width, 640)
# Below this share of its real time on its CPU, a thread was held up by
# something else on the machine.
ON_CPU = 0.95
SETS = ("L2", "memory")
ADVICE = {
    "missed": "the rounds show the figure short of its target, not a moment of "
    "noise; to see from how many cores on, run on fewer CPUs: taskset -c 0-7 "
    "korvane_scaling OUT",
    "undecided": "run again when the machine is quieter (every CPU it runs on "
    "counts), or on fewer CPUs: taskset -c 0-7 korvane_scaling OUT",
}
# Each point's passes as long as a pair's runs, so that a point and its pair
# measure alike: shorter runs of all threads spread wider here.
POINT_SECONDS = pairs.SECONDS
MEMORY = "memory set"
LARGEST = "largest set, not shown to be beyond the caches"
NAME = "korvane_scaling"


def on_cpu(b):
    """The share of its real time each thread of a benchmark ran on its
    CPU: Google Benchmark adds up the threads' CPU times and averages their
    real times, so a thread that had to share its CPU shows here."""
    return b["cpu_time"] / (b["real_time"] * b["threads"])


def rate(record):
    """A point's figure in one pass: korvane_bench's wall_bytes_per_second,
    the whole set over the wall time of all threads (Google Benchmark's own
    bytes_per_second divides by the mean of the threads' times and so
    overstates a run in which one thread lagged), and whether some thread
    shared its CPU."""
    return record["wall_bytes_per_second"], on_cpu(record) < ON_CPU


def where(keys):
    """Where points lie, in short: 'all at 15 threads', or 'at 2 to 15
    threads'."""
    counts = sorted({n for _, _, n in keys})
    if len(counts) == 1:
        return f"all at {counts[0]} thread{'s' if counts[0] > 1 else ''}"
    return f"at {counts[0]} to {counts[-1]} threads"


def plan(bench, quick, memory_given):
    """The run's steps by kind (progress.SECONDS): the points' passes, and
    in a full run the memory search's rounds (SEARCH_STEPS doublings, as
    it takes here), likwid-bench's loads at every count, and each pair's rounds."""
    registered, kernels = thread_points(programs.listed(bench, "/threads:"))
    counts = sorted({t for _, _, t in registered})
    if quick:
        counts = sorted({counts[0], counts[-1]})
    steps = [("thread point", len(kernels) * len(counts) * len(SETS) * points.PASSES)]
    if not quick:
        if not memory_given:
            steps.append(("round: search", SEARCH_STEPS * ROUNDS))
        steps.append(("load_avx", len(counts) * points.PASSES))
        paired = [k for k, _ in pairs.KERNELS if k in kernels]
        steps.append(("round: thread pair", ROUNDS * len(SETS) * len(paired)))
    return steps


def memory_name(found):
    return MEMORY if found else LARGEST


def parse_size(text):
    """--memory-bytes: a number of bytes, or one with K, M or G (KiB, MiB,
    GiB)."""
    m = re.fullmatch(r"([0-9]+)\s*([KMG]?)(i?B)?", text.strip(), re.I)
    if not m:
        raise Usage(f"--memory-bytes {text}: give a size such as 4G or 4294967296")
    return int(m[1]) << {"": 0, "K": 10, "M": 20, "G": 30}[m[2].upper()]


class Run:
    """One scaling run's korvane_bench, CPUs, thread counts and progress."""

    def __init__(self, command, bench, cpus, counts):
        self.command, self.bench, self.cpus, self.counts = command, bench, cpus, counts
        self.p = counts[-1]
        self.runs = []

    def measure(self, keys, min_time, title=None):
        """{key: Point} of (kernel, bytes, threads) keys, three passes."""
        pattern = "^(" + "|".join(thread_name(*k) for k in keys) + ")$"
        progress = self.command.progress
        if title:
            progress.phase(title, len(keys) * points.PASSES, "thread point")
        found, runs = points.measure(
            self.bench,
            pattern,
            min_time,
            rate,
            on_result=progress.step if title else None,
        )
        # Kept for the pages korvane_bench reports in its JSON.
        self.runs.extend(runs)
        progress.clear()
        return {thread_key(name): point for name, point in found.items()}

    def probe(self, start, sizes):
        """The memory set, by the judge's search: (bytes, found, its steps).
        Each step holds korvane_avx_4loop on all threads at twice the set
        against the set, in rounds."""
        command, progress = self.command, self.command.progress

        def side(size):
            name = thread_name("korvane_avx_4loop", size, self.p)
            return pairs.bench_side(self.bench, name, self.cpus, rate)

        def said(step, found):
            outcome = {
                MET: "within 5 %",
                MISSED: "slower: still cache",
                UNDECIDED: "undecided: doubled again",
            }[found.outcome]
            command.say(
                f"memory search: {human(step['twice'])} at "
                f"{found.text(human(step['bytes']))}: {outcome}"
            )

        size, found, steps, stopped = judge.search(
            side,
            start,
            sizes,
            command.rng,
            command.seed,
            lambda here, there: progress.phase(
                f"finding memory: {human(there)} against {human(here)}",
                ROUNDS,
                "round: search",
            ),
            said,
            progress.round,
        )
        progress.clear()
        if stopped:
            command.say(f"memory search: {stopped}: it stops at {human(size)}")
        return size, found, steps


def draw(
    path,
    figures,
    roof,
    counts,
    sizes,
    l2,
    title,
    memory_title,
    other=None,
    layout=style.WIDE,
):
    """The picture, laid out for layout; other, where given, is (its label,
    its figures, its counts): another run's lines, dashed, in the same
    colours. Returns the smallest text in it, in pixels."""
    theirs = other[1] if other else {"L2": {}, "memory": {}}
    kernels = style.kernel_order(figures["L2"], theirs["L2"])
    entries = len(kernels) + bool(roof) + 1 + bool(other)
    fig, axes, room = style.panels(
        layout,
        len(SETS),
        style.legend_rows(entries, layout),
        style.title_lines(title, layout),
        height=FIGURE_PIXELS[1] if layout is style.WIDE else None,
    )
    ticks = sorted(set(counts) | set(other[2] if other else []))
    titles = {
        "L2": f"L2 set: each thread's slice at most half of its {human(l2)} L2",
        "memory": f"{memory_title}: {human(sizes['memory'][counts[-1]])} split over "
        "the threads",
    }
    t = style.ticker()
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
        ax.set_title(style.wrap(titles[which], layout.title_chars // 2 + 10))
        ax.grid(True, which="major", alpha=0.3)
    style.disturbed_legend(axes[0], "passes over 10 % apart, or a CPU shared")
    if other:
        style.other_legend(axes[0], other[0])
    handles, labels = style.legend_entries(axes[0])
    more = axes[1].get_legend_handles_labels()
    style.finish(fig, layout, title, room, (handles + more[0], labels + more[1]))
    return style.save(fig, path)


def tables(figures, roof, counts, sizes, l2, memory_title):
    """Both sets' tables of medians, as lines."""
    heads = {
        "L2": f"L2 set: each slice at most half of its {human(l2)} L2",
        "memory": f"{memory_title}: {human(sizes['memory'][counts[-1]])}",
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


def check_targets(run, sizes, figures, tally):
    """korvane_avx_4loop against likwid-bench's sum_sp_avx, and where it
    runs avx512_acc/4 against sum_sp_avx512, at P threads in both sets, each
    in rounds: {kernel: {set: the pair's JSON}}."""
    n, command = run.p, run.command
    found = {}
    for kernel, test in pairs.KERNELS:
        if kernel not in figures["L2"]:
            continue
        tally.group = f"{kernel} against likwid-bench {test}, {n} threads"
        command.say(
            f"{kernel} against likwid-bench {test}, {n} threads (CPUs "
            f"{machine.cpu_list(run.cpus)}), system's pages:"
        )
        found[kernel] = {}
        for which in SETS:
            size = sizes[which][n]
            command.progress.phase(
                f"{kernel} against likwid-bench, {which}", ROUNDS, "round: thread pair"
            )
            pair = pairs.Pair(
                which,
                size,
                kernel,
                test,
                pairs.against_likwid(
                    run.bench,
                    thread_name(kernel, size, n),
                    size,
                    n,
                    run.cpus,
                    test,
                    command.rng,
                    command.seed,
                    rate,
                    command.progress.round,
                ),
                figures[which][kernel][n].median,
            )
            command.progress.clear()
            pair.judge(tally, huge_target=True)
            command.say("\n".join(pair.lines()))
            found[kernel][which] = pair.json()
    for text in tally.named:
        command.say(f"named, not judged: {text}")
    return found


def scaling(command, args):
    memory = None if args.memory_bytes is None else parse_size(args.memory_bytes)
    command.need(args, likwid=not args.quick)
    results = command.output(args.out)
    bench = command.path(args, "korvane_bench")
    if not args.quick:
        # likwid-bench runs its threads on its domain's CPUs: korvane_bench
        # runs on the same ones.
        machine.restrict(programs.likwid_domain())
    cpus = machine.allowed_cpus()
    registered, kernels = thread_points(programs.listed(bench, "/threads:"))
    counts = sorted({t for _, _, t in registered})
    if args.quick:
        counts = sorted({counts[0], counts[-1]})
    l2 = dict(machine.caches(cpus[:1])).get("L2")
    if not l2:
        raise Usage("no second-level cache found in sysfs")
    l2_sizes = l2_sets(registered, l2, counts)
    for n, size in l2_sizes.items():
        if size is None:
            raise Usage(f"no size of {n} threads lies inside their L2")
    p = counts[-1]
    # The sizes every count has, the sweep's and the memory search's.
    common = sorted(
        set.intersection(*({b for _, b, t in registered if t == n} for n in counts))
    )
    sweep_top = max(
        point_of(name)[1]
        for name in programs.listed(bench, "^korvane_avx_4loop/[0-9]+$")
    )
    # As long as each target pair's run, so that a point and its pair are
    # measured alike: shorter runs of all threads spread wider here.
    min_time = 0.01 if args.quick else POINT_SECONDS
    command.start(plan(bench, args.quick, memory is not None))
    run = Run(command, bench, cpus, counts)
    if memory is not None:
        if memory not in common:
            raise Usage(
                f"--memory-bytes {args.memory_bytes}: korvane_bench runs every "
                f"thread count at {', '.join(human(s) for s in common if s >= sweep_top)}"
                f" and below, not at {memory} bytes"
            )
        found, probe = True, []
        command.say(f"memory set: {human(memory)}, as given")
    elif args.quick:
        memory, found, probe = sweep_top, False, []
    else:
        memory, found, probe = run.probe(sweep_top, common)
        if found:
            command.say(
                f"memory set: {human(memory)}, where {human(2 * memory)} runs within "
                "5 % of it"
            )
        else:
            command.say(f"{LARGEST}: {human(memory)} (no larger size could be tried)")
    memory_title = memory_name(found)
    sizes = {"L2": l2_sizes, "memory": {n: memory for n in counts}}
    keys = [(k, sizes[w][n], n) for w in SETS for n in counts for k in kernels]
    command.say(
        f"{len(keys)} points: {len(kernels)} kernels x {len(counts)} thread counts x "
        f"2 sets, on CPUs {machine.cpu_list(cpus)}, {points.PASSES} passes"
    )
    best = run.measure(keys, min_time, f"measuring {len(keys)} points")
    if not args.quick:
        best, _, _ = settle(
            lambda ks: run.measure(
                ks,
                min_time,
                f"measuring again {len(ks)} points in which a thread shared its "
                f"CPU in every pass, {where(ks)}",
            ),
            best,
            # Marked where its passes lie apart; measured again where a
            # thread had to share its CPU in every one of them.
            lambda _, point: point.shared,
            say=lambda _: None,
        )
    figures = {
        w: {k: {n: best.get((k, sizes[w][n], n)) for n in counts} for k in kernels}
        for w in SETS
    }
    roof = {}
    if not args.quick:
        command.progress.phase(
            "likwid-bench load_avx at every count",
            len(counts) * points.PASSES,
            "load_avx",
        )
        passes = {n: [] for n in counts}
        for _ in range(points.PASSES):
            for n in counts:
                got = programs.likwid("load_avx", memory, n)
                used = got.cpus
                passes[n].append(got.rate)
                command.progress.step()
                if sorted(used) != cpus[:n]:
                    command.progress.note(
                        f"note: likwid-bench load_avx on {n} threads ran on CPUs "
                        f"{machine.cpu_list(used)}, korvane_bench on "
                        f"{machine.cpu_list(cpus[:n])}"
                    )
        roof = {n: points.Point(v) for n, v in passes.items()}
        command.progress.clear()
    brand = programs.brand(command.path(args, "korvane_detect"))
    pages, thp = points.pages_of(run.runs)
    huge = points.huge_share(run.runs, thread_name(kernels[-1], memory, p))
    huge_text = (
        f", {huge:.0%} of the {memory_title} in huge pages" if huge is not None else ""
    )
    title = style.title(
        f"korvane kernels on every core at once: {brand}, CPUs "
        f"{machine.cpu_list(cpus)} ({pages} pages{huge_text})",
        args.quick,
    )
    draw(
        results.path("scaling.png"),
        figures,
        roof,
        counts,
        sizes,
        l2,
        title,
        memory_title,
    )
    command.say("\n".join(tables(figures, roof, counts, sizes, l2, memory_title)))
    ringed = [key for key, point in best.items() if point.disturbed]
    disturbed = [thread_name(*key) for key in ringed]
    if ringed:
        command.say(
            f"{len(ringed)} of {len(best)} points ringed: passes over 10 % apart, "
            "or a thread sharing its CPU in every pass"
        )
    result = {
        "processor": brand,
        "title": title,
        "cpus": cpus,
        "counts": counts,
        "quick": args.quick,
        "pages": pages,
        "transparent_hugepage": thp,
        "huge_pages": huge,
        "l2": l2,
        "sizes": {w: {str(n): s for n, s in sizes[w].items()} for w in SETS},
        "memory_name": memory_title,
        "memory_found": found,
        "memory_probe": probe,
        "bytes_per_second": {
            w: {
                k: {str(n): p.json() for n, p in figures[w][k].items() if p}
                for k in kernels
            }
            for w in SETS
        },
        "likwid_load_avx_memory": {str(n): p.json() for n, p in roof.items()},
        "disturbed": disturbed,
    }
    tally = Tally()
    if not args.quick:
        result["likwid_pairs"] = check_targets(run, sizes, figures, tally)
    result["targets"] = tally.json()
    result["seed"] = command.seed
    with open(results.path("scaling.json"), "w") as f:
        json.dump(result, f, indent=1)
    results.commit()
    command.say(
        f"wrote {results.final('scaling.png')} (picture) and "
        f"{results.final('scaling.json')} (its figures)"
    )
    return command.verdict(tally, args.quick, ADVICE)


def main(argv=None, installed=False):
    command = cli.Command(
        NAME,
        __doc__,
        ("korvane_detect", "korvane_bench"),
        installed,
        quick="two thread counts, the sweep's top size, short passes, no targets",
    )
    command.add("out", help="folder for scaling.png and scaling.json")
    command.add(
        "--memory-bytes",
        metavar="SIZE",
        default=None,
        help="the memory set, not searched for: a size korvane_bench runs every "
        "thread count at (4G, 8G, ...)",
    )
    return command.run(lambda args: scaling(command, args), argv)


if __name__ == "__main__":
    sys.exit(main())
