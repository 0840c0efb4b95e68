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

import sys

from . import cli, running
from .parts import scaling
from .show import scaling as shown

NAME = "korvane_scaling"


def run_scaling(command, args):
    memory = (
        None if args.memory_bytes is None else scaling.parse_size(args.memory_bytes)
    )
    command.need(args, likwid=command.profile != "quick")
    results = command.output(args.out)
    run = running.run_of(command, args, shown)
    result = scaling.scaling(run, command.profile, memory, args.memory_bytes)
    wrote = running.write(command, results, "scaling", result)
    results.commit()
    command.say(wrote)
    full = scaling.plan(run.path("korvane_bench"), "full", memory is not None)
    return command.verdict(
        result["targets"], args.quick, shown.ADVICE, full + [("picture", 1)]
    )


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
    return command.run(lambda args: run_scaling(command, args), argv)


if __name__ == "__main__":
    sys.exit(main())
