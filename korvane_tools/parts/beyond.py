"""korvane's kernels beyond the first-level cache, counted in the core's
cycles: in the sweep's L2, L3 and memory plateaus the best ladder kernel
shows the load rate that caps every kernel there, measured again in rounds
beside korvane's kernels."""

from ..common import judge
from ..common.exits import Failed
from ..common.judge import UNDECIDED, Ratio
from ..common.levels import SWEEP_NAMES, human, inside, sweep_sizes
from ..measure import machine, programs, sides
from .cycles import kernel_rows, measure, per_cycle

LEVELS = ("L2", "L3", "memory")
BEYOND = "the load rate beyond the first-level cache"
# korvane's kernels and the ladder over one of the sweep's sizes.
LEVEL_SET = r"^(korvane_[a-z0-9_]+|(sse|avx|avx512)_acc/[0-9]+)/{size}$"


def levels_beyond_l1(run, cpu, limits, tally, moved_log):
    """The ladder and korvane's kernels in the sweep's L2, L3 and memory
    plateaus: {level: {"bytes", "load", "rows", "rounds"}}. The load rate
    is what the best ladder kernel (the fastest over the passes) sums per
    cycle there, measured again in rounds beside korvane's kernels: the
    fastest of many medians is as much the luckiest as the best. Each
    kernel's figure is its median over those rounds, and its share of the
    load the median of the rounds' ratios. Benchmarks whose clock moved go
    into moved_log."""
    bench = run.path("korvane_bench")
    cache_list = machine.caches([cpu])
    sizes = sweep_sizes(programs.listed(bench, SWEEP_NAMES + "[0-9]+$"))
    found = {}
    for level in LEVELS:
        size = inside(level, cache_list, sizes)
        if size is None:
            tally.miss(level, f"no sweep size inside {level}", group=BEYOND)
            continue
        runs = measure(
            run,
            LEVEL_SET.format(size=size),
            0.2,
            True,
            tally,
            f"{level} ({human(size)})",
            "limits level",
            moved_log,
        )
        rows = kernel_rows(runs, limits)
        ladder = [r for r in rows if r["ladder"] and r["floats_per_cycle"] is not None]
        if not ladder:
            raise Failed(
                "korvane_bench",
                f"measured no ladder kernel's clock at {human(size)}: no load "
                "rate there",
            )
        top = max(ladder, key=lambda r: r["floats_per_cycle"])["kernel"]
        kernels = [r["kernel"] for r in rows if not r["ladder"]]
        run.progress.phase(
            f"{level}: {top} beside korvane's kernels",
            judge.MIN_ROUNDS,
            "round: levels",
        )
        rounds = judge.judge(
            {
                k: sides.bench_side(bench, f"{k}/{size}", [cpu], per_cycle, seconds=0.2)
                for k in [top] + kernels
            },
            {k: Ratio(k, top, judge.AtLeast(0), stops=False) for k in kernels},
            run.rng,
            run.seed,
            run.progress.round,
            max_rounds=run.rounds,
        )
        run.progress.clear()
        if not rounds.rounds:
            tally.record(
                level,
                "a round without a shared CPU",
                f"none in {rounds.shared} tries",
                UNDECIDED,
                group=BEYOND,
            )
            continue
        load = rounds.median(top)
        rows = [r for r in kernel_rows(runs, limits, load) if not r["ladder"]]
        for r in rows:
            r["floats_per_cycle"] = rounds.median(r["kernel"])
            r["share"] = r["floats_per_cycle"] / r["bound"]
            if r["binds"] == "load":
                j = rounds[r["kernel"]]
                r["share"], r["share_interval"] = j.median, [j.low, j.high]
        found[level] = {
            "bytes": size,
            "load": load,
            "load_kernel": top,
            "rows": rows,
            "rounds": rounds.json(),
        }
    return found
