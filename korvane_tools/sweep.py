"""Sweeps the working set of korvane's kernels and draws where each one
meets the caches and memory.

korvane_bench times each kernel korvane runs here on the first BYTES of one
large buffer (benchmarks KERNEL/BYTES, 4 KiB up to at least 256 MiB and
four times the largest cache, two sizes per octave). This command, pinned
with everything it starts to one CPU, writes into OUT:

  sweep.png   throughput against working-set size, one line per kernel,
              each point with its range, this machine's caches marked
  sweep.json  every point (median, lowest and highest of its passes), the
              caches, the huge pages the buffer had, and Google Benchmark's
              runs

and prints, per kernel, the rate in each level's plateau (L1, L2, L3,
memory) in M/s (2^20 floats per second) and GB/s. Each point is the median
of three passes over all points, so that its three measurements lie apart
in time; a point whose passes lie more than 10 % apart is marked
disturbed. Memory is reached where the sweep's largest size runs at 95 %
or more of the rate of the size before it (korvane_avx_4loop), judged in
rounds; the run says so, or that the top of the sweep may still lie in a
cache. Where AVX-512 is usable, korvane_bench's avx512_acc/1 and
avx512_acc/4 run beside korvane's kernels.

A full run also checks its targets, each judged in rounds (judge.py: both
sides back to back in a random order, the median of the rounds' ratios
with its 95 % interval), and exits 1 if one is missed or undecided: the
16 KiB point of each kernel within 5 % of korvane's own figure, and
korvane_avx_4loop (and avx512_acc/4 against sum_sp_avx512) in the
second-level cache, the last-level cache and memory at 95 % or more of
likwid-bench's sum_sp_avx at the same working set. --quick runs three
sizes with short passes and checks no target: that only shows it works.

--threads N (or all: every allowed CPU) runs the same sweep with N threads
(benchmarks KERNEL/BYTES/real_time/threads:N): one working set split into
one slice per thread, thread i pinned by korvane_bench to the i-th CPU
this process may run on (taskset chooses them), rates for all threads
together; the caches marked are those of the CPUs used, added up. It checks
no target.

--scaling OUT hands the run over to korvane_scaling: all threads' rate
against the thread count, in the second-level caches and in memory.
"""

import json
import re
import statistics
import sys

from . import cli, judge, machine, pairs, points, programs, scaling, style
from .exits import Usage
from .judge import MET, AtLeast, Ratio
from .progress import ROUNDS
from .levels import SWEEP_NAMES, human, inside, plateaus, point_of
from .levels import sweep_sizes
from .targets import Tally

M = 1048576
# Three sizes for a run that only shows the command works: the first-level
# cache, and two that lie in the next levels on most processors.
QUICK_SIZES = (16384, 262144, 4194304)
FIGURE_PIXELS = (style.WIDE.width, 620)
KORVANE_RANGE = 0.05
NAME = "korvane_sweep"
ADVICE = {
    "missed": "the rounds show the figure short of its target, not a moment of "
    "noise; to see whether it follows the code or this CPU, run on another: "
    "taskset -c N korvane_sweep OUT",
    "undecided": "run again when the machine is quieter, or on another CPU: "
    "taskset -c N korvane_sweep OUT",
}


def point_name(kernel, size, suffix=""):
    return f"{kernel}/{size}{suffix}"


def items(record):
    """A sweep record's floats per second: for several threads, the whole
    set over the wall time of all of them (Google Benchmark's own rates
    divide by the mean of their times)."""
    if "wall_bytes_per_second" in record:
        return record["wall_bytes_per_second"] / 4
    return record["items_per_second"]


def by_kernel(found):
    """{kernel: {bytes: Point}} from {name: Point}, in korvane_bench's
    order."""
    curves = {}
    for name, point in found.items():
        kernel, size = point_of(name)
        curves.setdefault(kernel, {})[size] = point
    return curves


def memory_top(curves, cache_list):
    """The kernel and the last two sizes of the memory plateau, where the
    sweep shows whether it reached memory: korvane_avx_4loop (or the last
    kernel, where it does not run); None where the plateau holds fewer
    than two sizes."""
    kernel = "korvane_avx_4loop" if "korvane_avx_4loop" in curves else list(curves)[-1]
    low = plateaus(cache_list)[-1][1]
    top = sorted(s for s in curves[kernel] if s >= low)[-2:]
    return (kernel, *top) if len(top) == 2 else None


def memory_reached(command, bench, cpu, top):
    """Whether the sweep reached memory, by the judge's memory rule: the
    largest size at 95 % or more of the next smaller one's rate, in rounds.
    (outcome, the judgement)."""
    kernel, smaller, largest = top
    progress = command.progress
    progress.phase(f"{human(largest)} against {human(smaller)}", ROUNDS, "round: top")
    found = judge.judge(
        {
            which: pairs.bench_side(bench, point_name(kernel, size), [cpu])
            for which, size in (("smaller", smaller), ("largest", largest))
        },
        {"top": Ratio("largest", "smaller", AtLeast(judge.MEMORY_SHARE))},
        command.rng,
        command.seed,
        progress.round,
    )
    progress.clear()
    return found["top"].outcome, found


def thread_count(asked, allowed):
    """--threads as a number of threads, or one line and exit status 2."""
    count = len(allowed) if asked == "all" else None
    if count is None and re.fullmatch(r"[0-9]+", asked):
        count = int(asked)
    if count is None or not 1 <= count <= len(allowed):
        raise Usage(
            f"--threads {asked}: give 1 to {len(allowed)} or all; this process "
            f"may run on {machine.cpus_text(allowed)}"
        )
    return count


def draw(path, curves, cache_list, title, other=None, layout=style.WIDE):
    """The picture, laid out for layout; other, where given, is (its label,
    its curves): another run's lines, dashed, in the same colours. Returns
    the smallest text in it, in pixels."""
    theirs = other[1] if other else {}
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
    cache_list = [(n, c) for n, c in cache_list if sizes[0] <= c <= sizes[-1]]
    ax.set_yscale("log")
    style.log_axis(ax.yaxis)
    # The caches dotted, so that no dashed line of another run is taken for
    # one; each named on top of the plot, outside its data.
    for name, size in cache_list:
        ax.axvline(size, color="0.5", linestyle=":", linewidth=1.2)
    top = ax.secondary_xaxis("top")
    top.set_xticks([c for _, c in cache_list])
    top.set_xticklabels([name for name, _ in cache_list])
    top.tick_params(length=0)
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


def table(curves, cache_list, memory_label="memory"):
    """The plateau of each kernel in each level, as lines: the median of its
    points' medians there."""
    levels = plateaus(cache_list)
    names = [name for name, _, _ in levels[:-1]] + [memory_label]
    lines = [
        f"{'kernel':<18}" + "".join(f"{name:>17}" for name in names),
        f"{'':<18}" + "".join(f"{'M/s':>9}{'GB/s':>8}" for _ in levels),
    ]
    for kernel, curve in curves.items():
        row = f"{kernel:<18}"
        for _, low, high in levels:
            found = [p.median for s, p in curve.items() if low <= s <= high]
            if found:
                rate = statistics.median(found)
                row += f"{rate / M:>9.0f}{rate * 4 / 1e9:>8.1f}"
            else:
                row += f"{'-':>9}{'-':>8}"
        lines.append(row)
    return lines


def sweep_json(curves, runs, extra):
    return dict(
        extra,
        points={
            k: {str(s): p.json() for s, p in sorted(c.items())}
            for k, c in curves.items()
        },
        benchmarks=[
            dict(b, sweep_pass=i)
            for i, data in enumerate(runs)
            for b in data["benchmarks"]
        ],
    )


def sweep_points(bench, quick):
    """The sizes korvane_bench sweeps, those a run asks for, and the
    pattern of their benchmarks."""
    sizes = sweep_sizes(programs.listed(bench, SWEEP_NAMES + "[0-9]+$"))
    asked = [s for s in QUICK_SIZES if s in sizes] if quick else sizes
    return sizes, asked, SWEEP_NAMES + "(" + "|".join(map(str, asked)) + ")$"


def plan(bench, quick):
    """The run's steps by kind (progress.SECONDS): the points' passes, and
    in a full run the rounds of its judgements: memory's top, the 16 KiB
    points against korvane, and each pair against likwid-bench in L2, L3
    and memory."""
    names = programs.listed(bench, sweep_points(bench, quick)[2])
    steps = [("sweep point", len(names) * points.PASSES)]
    if not quick:
        kernels = {point_of(name)[0] for name in names}
        paired = [k for k, _ in pairs.KERNELS if k in kernels]
        steps += [
            ("round: top", ROUNDS),
            ("round: korvane", ROUNDS),
            ("round: pair", ROUNDS * 3 * len(paired)),
        ]
    return steps


def measure_curves(command, bench, pattern, count, min_time, kind="sweep point"):
    """Every point pattern names, as three passes: ({kernel: {bytes:
    Point}}, the passes' JSON)."""
    progress = command.progress
    progress.phase(
        f"measuring {count} points, {points.PASSES} passes",
        count * points.PASSES,
        kind,
    )
    found, runs = points.measure(
        bench, pattern, min_time, items, on_result=progress.step
    )
    progress.clear()
    return by_kernel(found), runs


def threads_sweep(command, args, count):
    """The sweep with count threads: picture, JSON and table, no targets."""
    results = command.output(args.out)
    bench = command.path(args, "korvane_bench")
    cpus = machine.allowed_cpus()[:count]
    cache_list = machine.caches(cpus)
    suffix = f"/real_time/threads:{count}"
    # The sweep's own sizes: beyond its top lie only the memory search's.
    top = max(sweep_sizes(programs.listed(bench, SWEEP_NAMES + "[0-9]+$")))
    sizes = [s for s in sweep_sizes(programs.listed(bench, f"{suffix}$")) if s <= top]
    asked = [s for s in QUICK_SIZES if s in sizes] if args.quick else sizes
    if args.quick and not asked:
        asked = sizes[:1]
    pattern = SWEEP_NAMES + "(" + "|".join(map(str, asked)) + ")" + suffix + "$"
    named = len(programs.listed(bench, pattern))
    command.start([("thread point", named * points.PASSES)])
    curves, runs = measure_curves(
        command, bench, pattern, named, 0.01 if args.quick else 0.2, "thread point"
    )
    threads = "1 thread" if count == 1 else f"{count} threads"
    where = f"{threads} on CPUs {machine.cpu_list(cpus)}"
    brand = programs.brand(command.path(args, "korvane_detect"))
    pages, thp = points.pages_of(runs)
    title = style.title(
        f"korvane kernels by working set, {where}: {brand} ({pages} pages)", args.quick
    )
    draw(results.path("sweep.png"), curves, cache_list, title)
    with open(results.path("sweep.json"), "w") as f:
        json.dump(
            sweep_json(
                curves,
                runs,
                {
                    "processor": brand,
                    "title": title,
                    "cpus": cpus,
                    "threads": count,
                    "quick": args.quick,
                    "caches": cache_list,
                    "pages": pages,
                    "transparent_hugepage": thp,
                },
            ),
            f,
            indent=1,
        )
    command.say("\n".join(table(curves, cache_list)))
    results.commit()
    command.say(
        f"wrote {results.final('sweep.png')} (picture) and "
        f"{results.final('sweep.json')} for {len(asked)} sizes, {where}"
    )
    command.say(
        "targets: not checked with --threads (the one-thread sweep and "
        "--scaling check theirs)"
    )
    return 0


def check_16k(command, korvane, bench, kernels, cpu, tally):
    """The 16 KiB point of every kernel against korvane's own figure, in
    rounds of a whole korvane run and korvane_bench's 16 KiB benchmarks in
    one run, each kernel's ratio within 5 %."""
    tally.group = "16 KiB against korvane"
    progress = command.progress
    progress.phase("16 KiB points against korvane", ROUNDS, "round: korvane")
    found = pairs.against_korvane(
        korvane,
        bench,
        kernels,
        cpu,
        command.rng,
        command.seed,
        KORVANE_RANGE,
        progress.round,
    )
    progress.clear()
    command.say("16 KiB, korvane_bench against korvane's own figure, on the same CPU:")
    result = {}
    for k in kernels:
        j = found[k]
        rates = [found.median((side, k)) for side in ("korvane_bench", "korvane")]
        sweep_rate, korvane_rate = (
            f"{r:>8.0f}" if r is not None else f"{'-':>8}" for r in rates
        )
        command.say(
            f"  {k:<18} {sweep_rate} against {korvane_rate} M/s  {j.outcome}: "
            f"{j.figure()}, {j.rounds} rounds"
        )
        tally.add(k, j, "korvane", found.moved(("korvane", k)))
        result[k] = {
            "sweep": found.median(("korvane_bench", k)),
            "korvane": found.median(("korvane", k)),
            "ratio": j.json(),
        }
    result["rounds"] = found.json()
    return result


def check_likwid(command, bench, cache_list, sizes, curves, tally):
    """korvane_avx_4loop against likwid-bench's sum_sp_avx, and where it
    runs avx512_acc/4 against sum_sp_avx512, in L2, L3 and memory, both on
    the CPU likwid-bench pins itself to, each in rounds: {kernel: {level:
    the pair's JSON}}."""
    cpu = programs.likwid("sum_sp_avx", 16384).cpus[0]
    # likwid-bench pins itself to its domain's first hardware thread: both
    # sides run there.
    machine.restrict([cpu])
    levels = {}
    for level in ("L2", "L3", "memory"):
        size = inside(level, cache_list, sizes)
        if size is None:
            tally.group = "against likwid-bench"
            tally.miss(f"likwid-bench in {level}", f"no sweep size inside {level}")
        else:
            levels[level] = size
    found = {}
    progress = command.progress
    for kernel, test in pairs.KERNELS:
        if kernel not in curves:
            continue
        tally.group = f"{kernel} against likwid-bench {test}"
        command.say(
            f"{kernel} against likwid-bench {test} on CPU {cpu}, system's pages:"
        )
        found[kernel] = {}
        for level, size in levels.items():
            progress.phase(
                f"{kernel} against likwid-bench in {level}", ROUNDS, "round: pair"
            )
            pair = pairs.Pair(
                level,
                size,
                kernel,
                test,
                pairs.against_likwid(
                    bench,
                    point_name(kernel, size),
                    size,
                    1,
                    [cpu],
                    test,
                    command.rng,
                    command.seed,
                    on_round=progress.round,
                ),
                curves[kernel][size].median * 4,
            )
            progress.clear()
            pair.judge(tally)
            command.say("\n".join(pair.lines()))
            found[kernel][level] = pair.json()
    for text in tally.named:
        command.say(f"named, not judged: {text}")
    return found


def sweep(command, args):
    if args.scaling is not None:
        if args.out or args.threads or args.cpu is not None:
            raise Usage(
                "--scaling takes no folder, --threads or --cpu besides its own OUT"
            )
        again = [args.scaling] + (["--quick"] if args.quick else [])
        if command.given_bin:
            again += ["--bin", args.bin]
        return scaling.main(again, command.installed)
    if args.out is None:
        raise Usage("the folder for sweep.png and sweep.json is required")
    count = None
    if args.threads is not None:
        count = thread_count(args.threads, machine.allowed_cpus())
        if args.cpu is not None:
            raise Usage(
                "--cpu is for one thread; --threads runs on the first N allowed "
                "CPUs (restrict them with taskset)"
            )
    command.need(args, likwid=not args.quick and count is None)
    if count is not None:
        return threads_sweep(command, args, count)
    results = command.output(args.out)
    bench = command.path(args, "korvane_bench")
    cpu = machine.pin(args.cpu)
    command.say(f"pinned to CPU {cpu}")
    cache_list = machine.caches([cpu])
    sizes, asked, pattern = sweep_points(bench, args.quick)
    command.start(plan(bench, args.quick))
    # korvane's kernels, as korvane runs them here (the sweep's curves also
    # hold korvane_bench's AVX-512 sums, where it has them).
    kernels = programs.kernels_of(command.path(args, "korvane_detect"))
    curves, runs = measure_curves(
        command,
        bench,
        pattern,
        len(programs.listed(bench, pattern)),
        0.01 if args.quick else 0.2,
    )
    brand = programs.brand(command.path(args, "korvane_detect"))
    pages, thp = points.pages_of(runs)
    top = memory_top(curves, cache_list)
    reached, memory = None, None
    if top and not args.quick:
        reached, memory = memory_reached(command, bench, cpu, top)
    label = "memory" if reached in (MET, None) else "largest sets"
    top_name = point_name(list(curves)[-1], asked[-1])
    share = points.huge_share(runs, top_name)
    huge = f", {share:.0%} huge" if share is not None else ""
    title = style.title(
        f"korvane kernels by working set: {brand} (CPU {cpu}, {pages} pages{huge})",
        args.quick,
    )
    draw(results.path("sweep.png"), curves, cache_list, title)
    command.say("\n".join(table(curves, cache_list, label)))
    if memory:
        kernel, smaller, largest = top
        said = {
            MET: "memory reached",
            judge.MISSED: "memory not reached",
            judge.UNDECIDED: "memory not shown either way",
        }[reached]
        command.say(
            f"{said}: {kernel}, {human(largest)} against {human(smaller)}\n"
            f"  {memory['top'].figure()} of {human(smaller)}'s rate, "
            f"{memory['top'].rounds} rounds"
            + ("" if reached == MET else "; the largest sets may still lie in a cache")
        )
    if share is not None:
        command.say(
            f"pages: {pages} asked (transparent huge pages: {thp}); the largest set "
            f"{share:.0%} in huge pages"
        )
    extra = {
        "processor": brand,
        "title": title,
        "cpu": cpu,
        "quick": args.quick,
        "caches": cache_list,
        "sizes": asked,
        "pages": pages,
        "transparent_hugepage": thp,
        "huge_pages": share,
        "memory_reached": None if reached is None else reached == MET,
        "memory_top": memory.json() if memory else None,
        "seed": command.seed,
    }
    tally = Tally()
    if not args.quick:
        extra["korvane_16k"] = check_16k(
            command, command.path(args, "korvane"), bench, kernels, cpu, tally
        )
        if "korvane_avx_4loop" not in curves:
            tally.miss(
                "korvane_avx_4loop against likwid-bench",
                "korvane_avx_4loop does not run here",
            )
        else:
            extra["likwid_pairs"] = check_likwid(
                command, bench, cache_list, sizes, curves, tally
            )
    extra["targets"] = tally.json()
    with open(results.path("sweep.json"), "w") as f:
        json.dump(sweep_json(curves, runs, extra), f, indent=1)
    results.commit()
    command.say(
        f"wrote {results.final('sweep.png')} (picture) and "
        f"{results.final('sweep.json')} for {len(asked)} sizes"
    )
    return command.verdict(tally, args.quick, ADVICE)


def main(argv=None, installed=False):
    command = cli.Command(
        NAME,
        __doc__,
        ("korvane", "korvane_detect", "korvane_bench"),
        installed,
        quick="three sizes, short passes, no targets",
    )
    command.add("out", nargs="?", help="folder for sweep.png and sweep.json")
    command.add(
        "--cpu",
        type=int,
        default=None,
        help="the CPU to run on (default: the first allowed)",
    )
    command.add(
        "--threads",
        metavar="N|all",
        default=None,
        help="the sweep with N threads, each on its own allowed CPU (all: every "
        "allowed CPU)",
    )
    command.add(
        "--scaling",
        metavar="OUT",
        default=None,
        help="the scaling run instead (korvane_scaling): scaling.png and "
        "scaling.json in OUT",
    )
    return command.run(lambda args: sweep(command, args), argv)


if __name__ == "__main__":
    sys.exit(main())
