"""korvane itself: its report and korvane_detect's as a person runs them
(report()), and its figures held against Google Benchmark's timing of the
very same compiled kernels and against each kernel's latency bound, in
rounds on one CPU (against_gbench())."""

import statistics

from ..common import judge
from ..common.judge import AtLeast, Ratio, Within
from ..common.progress import rounds
from ..common.tally import Tally
from ..measure import machine, programs, sides
from .run import QUICK

RATIO_RANGE = (0.95, 1.05)
MIN_SHARE_OF_BOUND = 0.90
MAX_WALL_SECONDS = 8.0


def report(run, allowed):
    """korvane as README runs it, on one chosen core (the first allowed),
    and korvane_detect: {"korvane": {"text", "rates"}, "detect",
    "detect_text"}."""
    progress = run.progress
    progress.phase(f"korvane on CPU {allowed[0]}", 1, "korvane")
    machine.restrict([allowed[0]])
    text = programs.run([run.path("korvane")])
    progress.step()
    _, rates, _ = programs.korvane_report(text)
    machine.restrict(allowed)
    progress.phase("korvane_detect", 1, "detect")
    detect_text = programs.run([run.path("korvane_detect")])
    progress.step()
    progress.end()
    progress.clear()
    return {
        "korvane": {"text": text, "rates": rates},
        "detect": programs.parse_detect(detect_text),
        "detect_text": detect_text,
    }


def plan(profile):
    """The rounds of korvane against Google Benchmark (progress.SECONDS)."""
    return [
        ("round: korvane", 1 if profile == QUICK else rounds("round: korvane", profile))
    ]


def bounds_of(bench, kernels):
    """{kernel: lanes times accumulators}, as korvane_bench reports them."""
    data = programs.bench(bench, "^(" + "|".join(kernels) + ")$", 1, 0.01)
    return {
        name: round(runs[0]["lanes"] * runs[0]["accumulators"])
        for name, runs in programs.by_name(data).items()
    }


def ratios_of(kernels, bounds):
    """Each kernel's korvane / gbench within RATIO_RANGE, and its x base
    (korvane_base / korvane_base is no target) against its bound."""
    ratios = {
        k: Ratio(("korvane", k), ("gbench", k), Within(*RATIO_RANGE)) for k in kernels
    }
    for k in kernels[1:]:
        ratios[k + " x base"] = Ratio(
            ("korvane", k),
            ("korvane", "korvane_base"),
            AtLeast(MIN_SHARE_OF_BOUND * bounds[k]),
            expect=bounds[k],
        )
    return ratios


def against_gbench(run, profile, cpu=None):
    """korvane against Google Benchmark on one CPU (cpu, or the first
    allowed), in rounds (one, with short runs, in a quick run):
    {"processor", "cpu", "rounds", "seed", "kernels": {kernel: {"korvane",
    "gbench" (M/s), "ratio", "x_base", "bound"}}, "wall": {"median", "runs",
    "longest"}, "targets"}."""
    quick = profile == QUICK
    cpu = machine.pin(cpu)
    korvane, bench = run.path("korvane"), run.path("korvane_bench")
    brand, first, _ = programs.korvane(korvane)
    kernels = list(first)
    bounds = bounds_of(bench, kernels)
    run.start(plan(profile))
    run.progress.phase(
        "korvane and Google Benchmark, in rounds",
        1 if quick else run.progress.rounds("round: korvane"),
        "round: korvane",
    )
    found = judge.judge(
        {
            "korvane": sides.korvane_side(korvane, cpu),
            "gbench": sides.kernels_side(
                bench, kernels, cpu, 0.1 if quick else sides.KORVANE_SECONDS
            ),
        },
        ratios_of(kernels, bounds),
        run.rng,
        run.seed,
        run.progress.round,
        max_rounds=1 if quick else run.rounds,
    )
    run.progress.clear()
    tally, table = Tally(), {}
    for k in kernels:
        x_base = found[k + " x base"].median if k != kernels[0] else 1.0
        table[k] = {
            "korvane": found.median(("korvane", k)),
            "gbench": found.median(("gbench", k)),
            "ratio": found[k].json(),
            "x_base": x_base,
            "bound": bounds[k],
        }
        tally.add(f"{k}: korvane against gbench", found[k], "gbench")
        if k != kernels[0]:
            tally.add(
                f"{k}: x base against {bounds[k]}", found[k + " x base"], "korvane_base"
            )
    walls = found.values(("korvane", "wall"))
    wall = statistics.median(walls)
    tally.record(
        "one whole korvane run",
        f"under {MAX_WALL_SECONDS:.0f} s",
        f"{wall:.2f} s",
        judge.MET if wall < MAX_WALL_SECONDS else judge.MISSED,
    )
    return {
        "processor": brand,
        "cpu": cpu,
        "rounds": found.rounds,
        "seed": run.seed,
        "quick": quick,
        "kernels": table,
        "wall": {"median": wall, "runs": len(walls), "longest": max(walls)},
        "judgement": found.json(),
        "targets": tally.json(),
    }
