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

import sys

from . import cli, running
from .parts import korvane
from .show import korvane as shown

NAME = "korvane_compare"


def run_compare(command, args):
    command.need(args, matplotlib=False)
    result = korvane.against_gbench(
        running.run_of(command, args, shown, picture=False), command.profile, args.cpu
    )
    command.lines(shown.lines(result))
    full = korvane.plan("full")
    return command.verdict(result["targets"], args.quick, shown.ADVICE, full)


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
    return command.run(lambda args: run_compare(command, args), argv)


if __name__ == "__main__":
    sys.exit(main())
