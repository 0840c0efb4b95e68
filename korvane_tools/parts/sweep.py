"""The working-set sweep on one core: each kernel korvane runs here on the
first BYTES of one large buffer (korvane_bench's KERNEL/BYTES), three
passes over all sizes, whether the sweep's top reached memory, and in a
full run its targets: the 16 KiB points against korvane's own figures and
korvane_avx_4loop (and avx512_acc/4) against likwid-bench in L2, L3 and
memory. sweep() returns what sweep.json holds."""

import re
import statistics

from ..common import judge
from ..common.figures import PASSES
from ..common.judge import MET, AtLeast, Ratio
from ..common.search import MEMORY_SHARE
from ..common.levels import SWEEP_NAMES, human, inside, memory_top, point_of
from ..common.levels import sweep_sizes
from ..common.progress import rounds
from ..common.tally import Tally
from ..measure import machine, passes, programs, sides
from ..measure.remeasure import settle
from .run import CHECK, FULL, QUICK, title

# Each point's minimum time in a pass of a full run (Google Benchmark's
# --benchmark_min_time; a pass of one point takes about 1.8 times it): even
# the largest set is summed some 18 times in it on one core, and the three
# passes of 231 points take under three minutes of a full report.
POINT_SECONDS = 0.12

# Three sizes for a run that only shows the command works: the first-level
# cache, and two that lie in the next levels on most processors.
QUICK_SIZES = (16384, 262144, 4194304)
KORVANE_RANGE = 0.05


def point_name(kernel, size, suffix=""):
    return f"{kernel}/{size}{suffix}"


def items(record):
    """A sweep record's floats per second: for several threads, the whole
    set over the wall time of all of them (Google Benchmark's own rates
    divide by the mean of their times); and whether a thread shared its CPU
    (a one-thread benchmark is timed in CPU time, which another program on
    its CPU leaves alone, but it shares the core's caches)."""
    if "wall_bytes_per_second" in record:
        return record["wall_bytes_per_second"] / 4, passes.shared(record)
    shared = passes.shared(record)
    return record["items_per_second"], shared, passes.wall_rate(record)


def by_kernel(found):
    """{kernel: {bytes: Point}} from {name: Point}, in korvane_bench's
    order."""
    curves = {}
    for name, point in found.items():
        kernel, size = point_of(name)
        curves.setdefault(kernel, {})[size] = point
    return curves


def points_json(curves):
    return {
        k: {str(s): p.json() for s, p in sorted(c.items())} for k, c in curves.items()
    }


def benchmarks_json(runs):
    """Google Benchmark's runs of every pass, each marked with its pass."""
    return [
        dict(b, sweep_pass=i) for i, data in enumerate(runs) for b in data["benchmarks"]
    ]


def sweep_points(bench, profile):
    """The sizes korvane_bench sweeps, those a run asks for, and the
    pattern of their benchmarks."""
    sizes = sweep_sizes(programs.listed(bench, SWEEP_NAMES + "[0-9]+$"))
    asked = [s for s in QUICK_SIZES if s in sizes] if profile == QUICK else sizes
    return sizes, asked, SWEEP_NAMES + "(" + "|".join(map(str, asked)) + ")$"


# The levels each kernel is held against likwid-bench in: a check holds the
# second-level cache only, where a core that is slow shows soonest.
PAIR_LEVELS = {FULL: ("L2", "L3", "memory"), CHECK: ("L2",)}


def plan(bench, profile):
    """The run's steps by kind (progress.SECONDS): the points' passes, and
    beyond a quick run the rounds of its judgements: the 16 KiB points
    against korvane, each pair against likwid-bench (in L2, L3 and memory;
    a check's in L2), and in a full run memory's top."""
    names = programs.listed(bench, sweep_points(bench, profile)[2])
    steps = [("sweep point", len(names) * PASSES)]
    if profile != QUICK:
        kernels = {point_of(name)[0] for name in names}
        paired = [k for k, _ in sides.KERNELS if k in kernels]
        levels = len(PAIR_LEVELS[profile])
        steps += (
            [("round: top", rounds("round: top", profile))] if profile == FULL else []
        )
        steps += [
            ("round: korvane", rounds("round: korvane", profile)),
            ("round: pair", rounds("round: pair", profile) * levels * len(paired)),
        ]
    return steps


def measure_curves(run, pattern, count, min_time, kind="sweep point", again=False):
    """Every point pattern names, as three passes: ({kernel: {bytes:
    Point}}, the passes' JSON); where again, the points whose CPU was shared
    in every pass measured again."""
    progress = run.progress
    progress.phase(f"measuring {count} points, {PASSES} passes", count * PASSES, kind)
    found, runs = passes.measure(
        run.path("korvane_bench"), pattern, min_time, items, on_result=progress.step
    )
    progress.clear()
    if again:
        found = settled(run, found, runs, min_time, kind)
    return by_kernel(found), runs


def settled(run, found, runs, min_time, kind):
    """The points whose thread shared its CPU in every pass measured again,
    up to three times: such a point measured the other program's use of
    the core as much as the kernel. Their passes join runs."""
    progress = run.progress

    def measure(names):
        pattern = "^(" + "|".join(map(re.escape, names)) + ")$"
        progress.phase(
            f"measuring again {len(names)} points whose CPU was shared",
            len(names) * PASSES,
            kind,
        )
        again, more = passes.measure(
            run.path("korvane_bench"), pattern, min_time, items, on_result=progress.step
        )
        runs.extend(more)
        progress.clear()
        return again

    figures, _, _ = settle(measure, found, lambda _, p: p.shared, say=lambda _: None)
    return figures


def memory_reached(run, cpu, top):
    """Whether the sweep reached memory, by the judge's memory rule: the
    largest size at 95 % or more of the next smaller one's rate, in rounds.
    (outcome, the judgement)."""
    kernel, smaller, largest = top
    progress = run.progress
    progress.phase(
        f"{human(largest)} against {human(smaller)}",
        progress.rounds("round: top"),
        "round: top",
    )
    bench = run.path("korvane_bench")
    found = judge.judge(
        {
            which: sides.bench_side(bench, point_name(kernel, size), [cpu])
            for which, size in (("smaller", smaller), ("largest", largest))
        },
        {"top": Ratio("largest", "smaller", AtLeast(MEMORY_SHARE))},
        run.rng,
        run.seed,
        progress.round,
        max_rounds=run.rounds,
    )
    progress.clear()
    return found["top"].outcome, found


def check_16k(run, kernels, cpu, tally):
    """The 16 KiB point of every kernel against korvane's own figure, in
    rounds of a whole korvane run and korvane_bench's 16 KiB benchmarks in
    one run, each kernel's ratio within 5 %."""
    tally.group = "16 KiB against korvane"
    progress = run.progress
    progress.phase(
        "16 KiB points against korvane",
        progress.rounds("round: korvane"),
        "round: korvane",
    )
    found = sides.against_korvane(
        run.path("korvane"),
        run.path("korvane_bench"),
        kernels,
        cpu,
        run.rng,
        run.seed,
        KORVANE_RANGE,
        progress.round,
        run.rounds,
    )
    progress.clear()
    result = {}
    for k in kernels:
        j = found[k]
        tally.add(k, j, "korvane", found.moved(("korvane", k)))
        result[k] = {
            "sweep": found.median(("korvane_bench", k)),
            "korvane": found.median(("korvane", k)),
            # korvane_bench's by the wall clock: what a job would see.
            "sweep_wall": wall_median(found, k),
            "ratio": j.json(),
        }
    result["rounds"] = found.json()
    return result


def wall_median(found, kernel):
    """korvane_bench's figure of kernel by the wall clock over the rounds, or
    None where a round has none."""
    walls = [r.get(f"{kernel} wall") for r in found.figures["korvane_bench"]]
    return statistics.median(walls) if walls and None not in walls else None


def likwid_levels(cache_list, sizes, tally, levels_held):
    """{level: the largest sweep size inside it} of levels_held; a level
    without one is missed."""
    levels = {}
    for level in levels_held:
        size = inside(level, cache_list, sizes)
        if size is None:
            tally.group = "against likwid-bench"
            tally.miss(f"likwid-bench in {level}", f"no sweep size inside {level}")
        else:
            levels[level] = size
    return levels


def check_likwid(run, cache_list, sizes, curves, tally, levels_held):
    """korvane_avx_4loop against likwid-bench's sum_sp_avx, and where it
    runs avx512_acc/4 against sum_sp_avx512, in L2, L3 and memory, both on
    the CPU likwid-bench pins itself to, each in rounds: (the CPU, {kernel:
    {level: the pair's JSON}})."""
    cpu = programs.likwid("sum_sp_avx", 16384).cpus[0]
    # likwid-bench pins itself to its domain's first hardware thread: both
    # sides run there.
    machine.restrict([cpu])
    levels = likwid_levels(cache_list, sizes, tally, levels_held)
    found = {}
    progress = run.progress
    for kernel, test in sides.KERNELS:
        if kernel not in curves:
            continue
        tally.group = f"{kernel} against likwid-bench {test}"
        run.ready("pairs of", (kernel, test, cpu))
        found[kernel] = {}
        for level, size in levels.items():
            progress.phase(
                f"{kernel} against likwid-bench in {level}",
                progress.rounds("round: pair"),
                "round: pair",
            )
            point = curves[kernel][size].median * 4
            pair = sides.Pair(
                level,
                size,
                kernel,
                test,
                sides.against_likwid(
                    run.path("korvane_bench"),
                    point_name(kernel, size),
                    size,
                    1,
                    [cpu],
                    test,
                    run.rng,
                    run.seed,
                    on_round=progress.round,
                    max_rounds=run.rounds,
                    guess=point,
                ),
                point,
            )
            progress.clear()
            pair.judge(tally)
            found[kernel][level] = pair.json()
            run.ready("pair", (level, found[kernel][level]))
    run.ready("named", tally.json())
    return cpu, found


def sweep(run, profile, cpu=None):
    """The sweep on one CPU (cpu, or the first allowed) in a run of profile
    (run.QUICK, CHECK or FULL): what sweep.json holds, its targets judged
    beyond a quick run."""
    quick = profile == QUICK
    bench = run.path("korvane_bench")
    cpu = machine.pin(cpu)
    run.ready("pinned", {"cpu": cpu})
    cache_list = machine.caches([cpu])
    sizes, asked, pattern = sweep_points(bench, profile)
    run.start(plan(bench, profile))
    # korvane's kernels, as korvane runs them here (the sweep's curves also
    # hold korvane_bench's AVX-512 sums, where it has them).
    kernels = programs.kernels_of(run.path("korvane_detect"))
    curves, runs = measure_curves(
        run,
        pattern,
        len(programs.listed(bench, pattern)),
        POINT_SECONDS if profile == FULL else 0.01,
        again=profile == FULL,
    )
    brand = programs.brand(run.path("korvane_detect"))
    pages, thp = passes.pages_of(runs)
    top = memory_top(curves, cache_list)
    reached, memory = None, None
    if top and profile == FULL:
        reached, memory = memory_reached(run, cpu, top)
    share = passes.huge_share(runs, point_name(list(curves)[-1], asked[-1]))
    huge = f", {share:.0%} huge" if share is not None else ""
    result = {
        "processor": brand,
        "title": title(
            f"korvane kernels by working set: {brand} (CPU {cpu}, {pages} pages{huge})",
            profile,
        ),
        "cpu": cpu,
        "quick": quick,
        "profile": profile,
        "caches": cache_list,
        "sizes": asked,
        "pages": pages,
        "transparent_hugepage": thp,
        "huge_pages": share,
        "memory_reached": None if reached is None else reached == MET,
        "memory_top": memory.json() if memory else None,
        "seed": run.seed,
        "points": points_json(curves),
    }
    for section in ("table", "ringed", "memory", "pages"):
        run.ready(section, result)
    tally = Tally()
    if not quick:
        measured = (cache_list, sizes, curves, PAIR_LEVELS[profile])
        targets(run, result, kernels, cpu, measured, tally)
    result["targets"] = tally.json()
    # The points and Google Benchmark's runs close the JSON, as they always
    # have: the figures a reader looks for come first.
    result["points"] = result.pop("points")
    result["benchmarks"] = benchmarks_json(runs)
    return result


def targets(run, result, kernels, cpu, measured, tally):
    """A full run's targets, filed into tally and their figures into
    result: the 16 KiB points against korvane, and the pairs against
    likwid-bench."""
    result["korvane_16k"] = check_16k(run, kernels, cpu, tally)
    run.ready("korvane_16k", result["korvane_16k"])
    cache_list, sizes, curves, levels_held = measured
    if "korvane_avx_4loop" not in curves:
        tally.miss(
            "korvane_avx_4loop against likwid-bench",
            "korvane_avx_4loop does not run here",
        )
        return
    result["likwid_cpu"], result["likwid_pairs"] = check_likwid(
        run, cache_list, sizes, curves, tally, levels_held
    )
