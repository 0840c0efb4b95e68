"""Holds korvane's figures against Google Benchmark's and against the
latency bound of each kernel, on this machine, in one run.

korvane and the Google Benchmark program (korvane_bench, which times the
very same compiled kernels) run in rounds, both once in each round, in an
order drawn at random (the seed printed). For each kernel the table shows:

  korvane M/s   median over the rounds of korvane's printed rate (the best
                of its three half-second rounds)
  gbench M/s    median over the rounds of the best of three half-second
                repetitions of Google Benchmark, as korvane takes the best of
                its three rounds, in floats per second / 2^20
  ratio         korvane M/s / gbench M/s, the median of the rounds' ratios
                with its 95 % interval (target 0.95 to 1.05)
  x base        speed relative to korvane_base within one korvane run,
                median over the rounds
  bound         the ideal ratio of a latency-bound kernel: lanes times
                accumulators
  of bound      x base as a share of the bound (target 90 % or more)

It also prints the processor and the wall time of one whole korvane run
(target under 8 s; the floor is 7.5 s). Rounds go on, from six up to 25,
until every interval lies wholly on one side of its target; one that
still straddles it is undecided (exit status 1). With --quick it runs one
round, with shorter runs, and checks no target: that only shows it works.

Both programs run on one CPU for the whole comparison (by default the
first one allowed, or --cpu N): the CPUs of a shared or hybrid machine can
differ in speed at the same moment, and an unpinned comparison would hold
two machines against each other.
"""

import statistics
import sys

from . import cli, judge, machine, pairs, programs
from .judge import AtLeast, Ratio, Within
from .progress import ROUNDS
from .targets import Tally

M = 1048576
RATIO_RANGE = (0.95, 1.05)
MIN_SHARE_OF_BOUND = 0.90
MAX_WALL_SECONDS = 8.0
NAME = "korvane_compare"
ADVICE = {
    "missed": "to see whether it follows the programs or this CPU, run on "
    "another: python3 -m korvane_tools.compare --cpu N",
    "undecided": "run again when the machine is quieter, or on another CPU: "
    "python3 -m korvane_tools.compare --cpu N",
}


def bounds_of(bench, kernels):
    """{kernel: lanes times accumulators}, as korvane_bench reports them."""
    data = programs.bench(bench, "^(" + "|".join(kernels) + ")$", 1, 0.01)
    return {
        name: round(runs[0]["lanes"] * runs[0]["accumulators"])
        for name, runs in programs.by_name(data).items()
    }


def compare(command, args):
    command.need(args, matplotlib=False)
    cpu = machine.pin(args.cpu)
    korvane = command.path(args, "korvane")
    bench = command.path(args, "korvane_bench")
    brand, first, _ = programs.korvane(korvane)
    kernels = list(first)
    bounds = bounds_of(bench, kernels)
    ratios = {
        k: Ratio(("korvane", k), ("gbench", k), Within(*RATIO_RANGE)) for k in kernels
    }
    # x base against the bound: korvane_base / korvane_base is no target.
    for k in kernels[1:]:
        ratios[k + " x base"] = Ratio(
            ("korvane", k),
            ("korvane", "korvane_base"),
            AtLeast(MIN_SHARE_OF_BOUND * bounds[k]),
            expect=bounds[k],
        )
    command.start([("round: korvane", 1 if args.quick else ROUNDS)])
    command.progress.phase(
        "korvane and Google Benchmark, in rounds",
        1 if args.quick else ROUNDS,
        "round: korvane",
    )
    found = judge.judge(
        {
            "korvane": pairs.korvane_side(korvane, cpu),
            "gbench": pairs.kernels_side(
                bench, kernels, cpu, 0.1 if args.quick else pairs.KORVANE_SECONDS
            ),
        },
        ratios,
        command.rng,
        command.seed,
        command.progress.round,
        max_rounds=1 if args.quick else judge.MAX_ROUNDS,
    )
    command.progress.clear()
    command.say(
        f"processor: {brand}, both programs on CPU {cpu}, {found.rounds} "
        f"round{'' if found.rounds == 1 else 's'} in "
        f"random order (seed {command.seed})"
    )
    command.say(
        f"{'kernel':<18} {'korvane M/s':>11} {'gbench M/s':>10} "
        f"{'ratio':>6} {'x base':>7} {'bound':>5} {'of bound':>8}  ratio's interval"
    )
    tally = Tally()
    for k in kernels:
        ratio = found[k]
        x_base = found[k + " x base"].median if k != kernels[0] else 1.0
        command.say(
            f"{k:<18} {found.median(('korvane', k)):>11.0f} "
            f"{found.median(('gbench', k)):>10.0f} {ratio.median:>6.3f} "
            f"{x_base:>7.2f} {bounds[k]:>5} {x_base / bounds[k]:>8.1%}  "
            f"{ratio.figure()}"
        )
        tally.add(f"{k}: korvane against gbench", ratio, "gbench")
        if k != kernels[0]:
            tally.add(
                f"{k}: x base against {bounds[k]}", found[k + " x base"], "korvane_base"
            )
    walls = found.values(("korvane", "wall"))
    wall = statistics.median(walls)
    command.say(
        f"one whole korvane run: {wall:.2f} s wall "
        f"(median of {len(walls)}; longest {max(walls):.2f} s)"
    )
    tally.record(
        "one whole korvane run",
        f"under {MAX_WALL_SECONDS:.0f} s",
        f"{wall:.2f} s",
        judge.MET if wall < MAX_WALL_SECONDS else judge.MISSED,
    )
    return command.verdict(tally, args.quick, ADVICE)


def main(argv=None, installed=False):
    command = cli.Command(
        NAME,
        __doc__,
        ("korvane", "korvane_bench"),
        installed,
        quick="one round, short runs, no targets",
    )
    command.add(
        "--cpu",
        type=int,
        default=None,
        help="the CPU both programs run on (default: the first allowed)",
    )
    return command.run(lambda args: compare(command, args), argv)


if __name__ == "__main__":
    sys.exit(main())
