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

import sys

from . import cli, running
from .common.exits import Usage
from .measure import machine
from .parts import scaling, sweep, threads
from .show import scaling as scaling_shown
from .show import sweep as shown

NAME = "korvane_sweep"


def run_sweep(command, args):
    if args.scaling is not None:
        if args.out or args.threads or args.cpu is not None:
            raise Usage(
                "--scaling takes no folder, --threads or --cpu besides its own OUT"
            )
        return hand_over(command.renamed("korvane_scaling"), args)
    if args.out is None:
        raise Usage("the folder for sweep.png and sweep.json is required")
    count = None
    if args.threads is not None:
        count = threads.thread_count(args.threads, machine.allowed_cpus())
        if args.cpu is not None:
            raise Usage(
                "--cpu is for one thread; --threads runs on the first N allowed "
                "CPUs (restrict them with taskset)"
            )
    command.need(args, likwid=command.profile != "quick" and count is None)
    results = command.output(args.out)
    run = running.run_of(command, args, shown)
    if count is not None:
        result = threads.sweep(run, count, command.profile)
        wrote = running.write(command, results, "threads", result)
        results.commit()
        command.say(wrote)
        command.progress.end()
        command.say(
            "targets: not checked with --threads (the one-thread sweep and "
            "--scaling check theirs)"
        )
        return 0
    result = sweep.sweep(run, command.profile, args.cpu)
    wrote = running.write(command, results, "sweep", result)
    results.commit()
    command.say(wrote)
    full = sweep.plan(run.path("korvane_bench"), "full") + [("picture", 1)]
    return command.verdict(result["targets"], args.quick, shown.ADVICE, full)


def hand_over(command, args):
    """--scaling OUT: the scaling run, as korvane_scaling runs it, which
    needs no korvane."""
    command.programs = ("korvane_detect", "korvane_bench")
    command.need(args, likwid=command.profile != "quick")
    results = command.output(args.scaling)
    run = running.run_of(command, args, scaling_shown)
    result = scaling.scaling(run, command.profile)
    wrote = running.write(command, results, "scaling", result)
    results.commit()
    command.say(wrote)
    full = scaling.plan(run.path("korvane_bench"), "full", False) + [("picture", 1)]
    return command.verdict(result["targets"], args.quick, scaling_shown.ADVICE, full)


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
    return command.run(lambda args: run_sweep(command, args), argv)


if __name__ == "__main__":
    sys.exit(main())
