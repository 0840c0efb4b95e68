"""Holds each kernel against the limits of the core it runs on, counted in
the core's own cycles.

korvane_bench measures the core's clock around every benchmark (a chain of
dependent integer additions, one cycle each), the vector adder's latency L
(cycles from one add to the next in one chain) and throughput T (adds per
cycle with every adder busy), for SSE and AVX, the latency of the scalar
add korvane_base makes (SSE's addss on x86-64, x87's fadd in 32-bit
builds), and times korvane's five kernels and the accumulator ladder (SSE
and AVX sums with A independent accumulators) on 16 KiB, in the
first-level cache. A kernel of `lanes`
floats per vector with A accumulators can sum at most

  lanes x A / L     floats per cycle while it waits for the adder (latency),
  lanes x T         once every adder is busy (throughput),

whichever is lower, so about L x T accumulators should reach the cap.
Pinned, with everything it starts, to one CPU, this command writes into
OUT

  limits.png   floats per cycle against accumulators, SSE and AVX: the
               ladder, the latency line, the throughput cap, korvane's
               kernels marked (korvane_base against its own scalar bound);
               and, in a full run, every kernel in L2, L3 and memory
               against the load rate there
  limits.json  the clock, the limits, the table and Google Benchmark's runs

Every figure is the median of three passes over all benchmarks, its range
drawn. The command prints the clock, L and T, a table of every kernel's
floats per cycle,
its bound, its share of the bound and which limit binds it, and the
accumulator count where the ladder stops growing, against L x T. A full run
also times the ladder and korvane's kernels in the sweep's L2, L3 and
memory plateaus, where the best ladder kernel shows the load rate that
caps every kernel there, and holds the best AVX ladder kernel against
likwid-bench's sum_sp_avx at 16 KiB, in rounds (judge.py). Where AVX-512
is usable, its ladder, limits and cap are shown and held alike (against
sum_sp_avx512), and the clock over it against the clock over the AVX
ladder: a core that lowers its clock for 512-bit work is named.

Its targets, checked by a full run, which exits 1 if one is missed or
undecided: the fastest AVX (and AVX-512) ladder kernel at 90 % or more of
its throughput cap and at 95 % or more of likwid-bench; korvane_base,
korvane_sse and korvane_avx within 10 % of their latency bound; the clock
before and after each benchmark within 5 % of each other (a benchmark
whose clocks differ more is run again, up to three times, and stays
undecided after that: a clock that moves is the machine's). A
benchmark whose clock could not be measured on some thread carries no
per-cycle figure, and is shown without one. --quick runs three short
passes on 16 KiB only and checks no target: that only shows it works.
"""

import sys

from . import cli, running
from .parts import limits
from .show import limits as shown

NAME = "korvane_limits"


def run_limits(command, args):
    command.need(args, likwid=command.profile == "full")
    results = command.output(args.out)
    run = running.run_of(command, args, shown)
    result = limits.limits(run, command.profile, args.cpu)
    wrote = running.write(command, results, "limits", result)
    results.commit()
    command.say(wrote)
    full = limits.plan(run.path("korvane_bench"), "full") + [("picture", 1)]
    return command.verdict(result["targets"], args.quick, shown.ADVICE, full)


def main(argv=None, installed=False):
    command = cli.Command(
        NAME,
        __doc__,
        ("korvane_detect", "korvane_bench"),
        installed,
        quick="three short passes, 16 KiB only, no targets",
    )
    command.add("out", help="folder for limits.png and limits.json")
    command.add(
        "--cpu",
        type=int,
        default=None,
        help="the CPU to run on (default: the first allowed; a full run takes "
        "the one likwid-bench pins itself to)",
    )
    return command.run(lambda args: run_limits(command, args), argv)


if __name__ == "__main__":
    sys.exit(main())
