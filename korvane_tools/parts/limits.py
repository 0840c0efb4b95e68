"""The core's own limits: its clock, its adder's latency L and throughput
T, korvane's kernels and the accumulator ladder on 16 KiB in its cycles,
and in a full run the kernels beyond the first-level cache and each
width's best rung against likwid-bench; its targets judged. limits()
returns what limits.json holds (its "figure" filled in by whoever draws
it)."""

from ..common import clock, judge
from ..common.bounds import ladder_stop, throughput_cap
from ..common.figures import PASSES
from ..common.judge import MET, MISSED, UNDECIDED
from ..common.progress import rounds
from ..common.tally import Tally
from ..measure import machine, programs, sides
from .beyond import LEVEL_SET, LEVELS, levels_beyond_l1
from .cycles import LADDER, VECTOR_ISAS, best_rung, kernel_rows, ladder_of
from .cycles import limits_of, measure, wide_clock
from .run import CHECK, FULL, QUICK, title

# The 16 KiB set: korvane's kernels, the adder's limits, the ladder.
SET_16K = r"^(korvane_[a-z0-9_]+|limit/[a-z_]+/[a-z0-9]+|(sse|avx|avx512)_acc/[0-9]+)$"
CAP_SHARE = 0.90
LATENCY_RANGE = 0.10
LATENCY_BOUND_KERNELS = ("korvane_base", "korvane_sse", "korvane_avx")
# Each width's best rung held against likwid-bench's sum of its width.
LIKWID_TESTS = {"avx": "sum_sp_avx", "avx512": "sum_sp_avx512"}


# Each 16 KiB benchmark's minimum time a pass: a check's half a full run's,
# in the first-level cache, where one core's own pace is steady.
SECONDS_16K = {QUICK: 0.01, CHECK: 0.15, FULL: 0.3}


def plan(bench, profile):
    """The run's steps by kind (progress.SECONDS): the 16 KiB set's passes,
    and in a full run those of L2, L3 and memory, the rounds beside each
    level's best rung, and each width's best rung against likwid-bench."""
    steps = [("limits 16k", len(programs.listed(bench, SET_16K)) * PASSES)]
    if profile == FULL:
        level = len(programs.listed(bench, LEVEL_SET.format(size=4096)))
        widths = {
            r.group(1)
            for r in map(LADDER.match, programs.listed(bench, SET_16K))
            if r and r.group(1) in LIKWID_TESTS
        }
        steps += [
            ("limits level", level * PASSES * len(LEVELS)),
            ("round: levels", judge.MIN_ROUNDS * len(LEVELS)),
            ("round: 16k pair", rounds("round: 16k pair", profile) * len(widths)),
        ]
    return steps


def against_likwid(run, rung, test, cpu):
    """A best ladder kernel (its row) against likwid-bench's test of its
    width at 16 KiB, in rounds: a sides.Pair."""
    kernel = rung["kernel"]
    found = sides.against_likwid(
        run.path("korvane_bench"),
        kernel,
        16384,
        1,
        [cpu],
        test,
        run.rng,
        run.seed,
        on_round=run.progress.round,
        huge=False,
        max_rounds=run.rounds,
        guess=rung["items_per_second"] * 4,
    )
    return sides.Pair("L1", 16384, kernel, test, found)


def held(meets, row, figure, scale):
    """A figure of one row against its target (meets(share): whether a
    share of the bound meets it; scale: the bound): met, or missed where
    its passes agree. Where they lie over 10 % apart the machine moved
    under it: a figure short of its target is undecided if its best pass
    meets the target, and missed only where even that pass falls short."""
    if meets(row["floats_per_cycle"] / scale):
        return MET, figure
    if not row["disturbed"]:
        return MISSED, figure
    low, high = (value / scale for value in row["range"])
    passes = f"its passes from {low:.1%} to {high:.1%}"
    if meets(high) or meets(low) or low < 1 < high and meets(1):
        return UNDECIDED, f"{figure}, {passes}, over 10 % apart"
    return MISSED, f"{figure}, even the best of {passes} short"


def judge_rows(rows, limits, tally):
    """Files the targets of the 16 KiB table. The best AVX rung (and the
    best AVX-512 one, where it runs) is the fastest, held against the
    throughput cap: a rung's share of its own bound would let a
    one-accumulator rung, at its latency bound, pass."""
    tally.group = "the adder's limits at 16 KiB"
    for isa in ("avx", "avx512"):
        if isa == "avx512" and isa not in limits:
            continue
        name = "AVX" if isa == "avx" else "AVX-512"
        what = f"the best {name} ladder kernel against its throughput cap"
        target = f"at least {CAP_SHARE:.0%}"
        ladder = [r for r in rows if r["ladder"] and r["isa"] == isa]
        top = best_rung(rows, isa)
        if top:
            cap = throughput_cap(top["lanes"], limits[isa][1])
            share = top["floats_per_cycle"] / cap
            outcome, figure = held(
                lambda s: s >= CAP_SHARE, top, f"{top['kernel']} at {share:.1%}", cap
            )
            tally.record(what, target, figure, outcome, share / CAP_SHARE - 1)
        elif ladder:
            tally.record(
                what,
                target,
                f"no {name} ladder kernel has a per-cycle figure",
                UNDECIDED,
            )
        else:
            tally.miss(what, f"no {name} ladder kernel runs here")
    for name in LATENCY_BOUND_KERNELS:
        found = [r for r in rows if r["kernel"] == name]
        what = f"{name} against its latency bound"
        target = f"within {LATENCY_RANGE:.0%}"
        if not found:
            tally.miss(what, f"{name} does not run here")
        elif found[0]["floats_per_cycle"] is None:
            tally.record(
                what, target, "no per-cycle figure (no clock measured)", UNDECIDED
            )
        else:
            share = found[0]["floats_per_cycle"] / found[0]["latency_bound"]
            outcome, figure = held(
                lambda s: abs(s - 1) <= LATENCY_RANGE,
                found[0],
                f"{share:.1%} of its latency bound",
                found[0]["latency_bound"],
            )
            tally.record(what, target, figure, outcome, LATENCY_RANGE - abs(share - 1))


def likwid_pairs(run, rows, cpu, tally):
    """Each width's best rung against likwid-bench's sum of its width at
    16 KiB: {isa: the pair's JSON}."""
    found = {}
    tally.group = "the best ladder kernels against likwid-bench at 16 KiB"
    for isa, test in LIKWID_TESTS.items():
        top = best_rung(rows, isa)
        if top is None:
            continue
        run.progress.phase(
            f"{top['kernel']} against likwid-bench",
            run.progress.rounds("round: 16k pair"),
            "round: 16k pair",
        )
        pair = against_likwid(run, top, test, cpu)
        run.progress.clear()
        pair.judge(tally, label=top["kernel"])
        found[isa] = pair.json()
        run.ready("pair", (cpu, found[isa]))
    return found


def limits(run, profile, cpu=None):
    """The core's limits on one CPU (cpu, or the first allowed; in a full run
    the one likwid-bench pins itself to) in a run of profile: what
    limits.json holds. A check holds the 16 KiB table's targets alone."""
    quick = profile == QUICK
    if profile == FULL:
        # likwid-bench pins itself to its domain's first hardware thread:
        # everything runs there, so the two figures share a core.
        asked, cpu = cpu, programs.likwid("sum_sp_avx", 16384).cpus[0]
        if asked is not None and cpu != asked:
            run.progress.note(f"--cpu {asked} left for likwid-bench's CPU {cpu}")
    cpu = machine.pin(cpu)
    run.ready("pinned", {"cpu": cpu})
    run.start(plan(run.path("korvane_bench"), profile))
    tally, moved = Tally(), []
    runs = measure(
        run,
        SET_16K,
        SECONDS_16K[profile],
        not quick,
        tally,
        "16 KiB",
        "limits 16k",
        moved,
    )
    limits = limits_of(runs)
    rows = kernel_rows(runs, limits)
    mhz = clock.summary(r for rs in runs.values() for r in rs)[0]
    brand = programs.brand(run.path("korvane_detect"))
    result = {
        "processor": brand,
        "title": title(
            f"korvane kernels against the core's limits: {brand} (CPU {cpu}, "
            f"{mhz:.0f} MHz)",
            profile,
        ),
        "cpu": cpu,
        "quick": quick,
        "profile": profile,
        "core_mhz": mhz,
        "limits": {
            isa: {
                "latency_cycles": lat,
                "adds_per_cycle": thr,
                "accumulators_needed": lat * thr if thr else None,
            }
            for isa, (lat, thr) in limits.items()
        },
        "kernels": rows,
        "saturation": {
            isa: ladder_stop(ladder_of(rows, isa))
            for isa in VECTOR_ISAS
            if isa in limits
        },
        "levels": {},
        "likwid": None,
        "targets": None,
        "seed": run.seed,
        # The picture's own figures, filled in where it is drawn.
        "figure": None,
        "benchmarks": [
            dict(r, limits_pass=i) for rs in runs.values() for i, r in enumerate(rs)
        ],
    }
    wide = wide_clock(rows)
    if wide:
        result["avx512_clock"] = wide
    run.ready("16k", result)
    if profile == FULL:
        result["levels"] = levels_beyond_l1(run, cpu, limits, tally, moved)
        run.ready("levels", result)
        result["likwid"] = likwid_pairs(run, rows, cpu, tally)
    if not quick:
        judge_rows(rows, limits, tally)
    result["targets"] = tally.json()
    if moved:
        result["clock_moved"] = moved
    return result
