"""The sides of every judgement (judge), each a run of korvane_bench,
likwid-bench or korvane watched for a CPU shared with something else, and
the pairs every command holds against likwid-bench: a kernel of
korvane_bench against one of likwid-bench's tests at one set, the sweep's
levels on one core as the scaling run's sets on all of them."""

import re

from ..common import judge
from ..common.cpus import cpu_list
from ..common.exits import Failed
from ..common.judge import AtLeast, Ratio, Sample
from ..common.levels import human
from . import machine, passes, programs

# Each side's run in a round: long enough to time a set of a GiB on one
# core, short enough that a round sees one moment of the host.
SECONDS = 0.4
# Google Benchmark runs a benchmark for about this many times its minimum
# time (its last estimate of the iterations aims past it): 0.56 s for 0.4
# here. A side of korvane_bench asks for its seconds divided by it, so that
# its run is as long as the other side's.
OVERSHOOT = 1.4
LIKWID_SHARE = 0.95
# A pair's figure with huge pages further than this from the picture's point
# (measured with them): said, since the two did not see the same machine.
POINT_RANGE = 0.10
# likwid-bench's side of a pair, and korvane_bench's with each kind of
# pages: the target is taken with the same pages on both sides, and the
# figure with huge pages, as the pictures' points have them, is shown.
LIKWID, SYSTEM, HUGE = "likwid-bench", "korvane_bench", "huge pages"
# Each kernel held against likwid-bench, and likwid-bench's test of its
# width: the AVX pair always, the AVX-512 one where the processor has it.
KERNELS = (("korvane_avx_4loop", "sum_sp_avx"), ("avx512_acc/4", "sum_sp_avx512"))


def seen(sample, cpus):
    """A side's sample; where it shared its CPUs, with the ones something
    else kept busy, and how busy, looked at once the run is over."""
    if sample.shared:
        sample.busy = machine.busy_cpus(cpus)
    return sample


def one_core(record):
    """A one-core record's bytes per second (its floats times four)."""
    return record["items_per_second"] * 4, False


def bench_side(bench, name, cpus, figure=one_core, pages=None, seconds=SECONDS):
    """A side that runs one benchmark of korvane_bench: figure(record) gives
    (bytes per second, whether a thread of it shared its CPU)."""
    pattern = "^" + re.escape(name) + "$"

    def measure():
        watch = machine.Watch(cpus)
        data = programs.bench(bench, pattern, 1, seconds / OVERSHOOT, pages=pages)
        watch.stop()
        value, shared = figure(programs.records(data)[0])
        return seen(Sample(value, shared or watch.shared), cpus)

    return measure


# likwid-bench's own choice of iterations takes it 5 to 9 s a set here: a
# side learns instead from a first run over this many bytes (ten
# iterations at least), over at once.
PROBE_BYTES = 4 << 30


def iterations_for(seconds, rate, size):
    """The iterations (of the whole set, each thread its slice) that take
    likwid-bench about seconds at rate bytes per second."""
    return max(10, round(seconds * rate / size))


def likwid_side(test, size, threads, cpus, seconds=SECONDS, guess=None):
    """A side that runs likwid-bench's test for about `seconds` a run: its
    iterations from guess (the set's rate in bytes per second, as the other
    side measured it) where given, else from a first run over PROBE_BYTES,
    and after each run from that run's own rate, as the host's moves. Its
    threads must run on cpus, as korvane_bench's do."""
    iterations = []

    def run(count=None):
        got = programs.likwid(test, size, threads, count)
        if sorted(got.cpus) != sorted(cpus):
            raise Failed(
                "likwid-bench",
                f"ran on CPUs {cpu_list(got.cpus)}, not {cpu_list(cpus)}",
            )
        return got

    def measure():
        if not iterations:
            if guess:
                iterations.append(iterations_for(seconds, guess, size))
            else:
                first = run(max(10, -(-PROBE_BYTES // size)))
                iterations.append(iterations_for(seconds, first.rate, first.size))
        watch = machine.Watch(cpus)
        got = run(iterations[0])
        watch.stop()
        iterations[0] = iterations_for(seconds, got.rate, got.size)
        return seen(Sample(got.rate, watch.shared, {"bytes": got.size}), cpus)

    return measure


def korvane_side(korvane, cpu):
    """A side that runs korvane whole: its five kernels' M/s as it prints
    them, and its wall time ("wall", seconds)."""

    def measure():
        watch = machine.Watch([cpu])
        _, rates, wall = programs.korvane(korvane)
        watch.stop()
        return seen(Sample(dict(rates, wall=wall), watch.shared), [cpu])

    return measure


# korvane times each kernel in three rounds of half a second and prints the
# best: korvane_bench's figure held against it is taken alike, the best of
# three half-second repetitions, for the best of three moments of a
# drifting host lies above a single one.
KORVANE_ROUNDS, KORVANE_SECONDS = 3, 0.5


def kernels_side(bench, kernels, cpu, seconds=KORVANE_SECONDS):
    """A side that runs korvane_bench's 16 KiB benchmarks of kernels in one
    run: each kernel's M/s (2^20 floats per second), the best of its
    repetitions, as korvane takes its own."""
    pattern = "^(" + "|".join(map(re.escape, kernels)) + ")$"

    def measure():
        watch = machine.Watch([cpu])
        data = programs.bench(bench, pattern, KORVANE_ROUNDS, seconds / OVERSHOOT)
        watch.stop()
        found = programs.by_name(data)
        rates = {
            k: max(r["items_per_second"] for r in found[k]) / 1048576 for k in kernels
        }
        # By the wall clock too: korvane_bench times them in CPU time.
        for k in kernels:
            walls = [passes.wall_rate(r) for r in found[k]]
            if None not in walls:
                rates[f"{k} wall"] = max(walls) / 1048576
        return seen(Sample(rates, watch.shared), [cpu])

    return measure


def against_korvane(
    korvane, bench, kernels, cpu, rng, seed, spread, on_round=None, max_rounds=None
):
    """korvane's own figures against korvane_bench's of the same kernels
    on 16 KiB, in rounds of one whole korvane run and one korvane_bench run
    of them all: the ratio korvane_bench / korvane of each kernel, within
    spread of 1."""
    rule = judge.Within(1 - spread, 1 + spread)
    return judge.judge(
        {
            "korvane_bench": kernels_side(bench, kernels, cpu),
            "korvane": korvane_side(korvane, cpu),
        },
        {k: Ratio(("korvane_bench", k), ("korvane", k), rule) for k in kernels},
        rng,
        seed,
        on_round,
        max_rounds=max_rounds or judge.MAX_ROUNDS,
    )


def against_likwid(
    bench,
    name,
    size,
    threads,
    cpus,
    test,
    rng,
    seed,
    figure=one_core,
    on_round=None,
    huge=True,
    max_rounds=None,
    seconds=SECONDS,
    guess=None,
    huge_target=False,
):
    """korvane_bench's benchmark name (a kernel over size bytes on threads
    threads) against likwid-bench's test at the same size and threads, on
    cpus, in rounds: korvane_bench with the system's own pages (as
    likwid-bench has them) and, where huge, with huge pages, and
    likwid-bench. Ratios "share" (the system's pages, at least LIKWID_SHARE
    of likwid-bench: it decides when the rounds stop) and "huge" (huge
    pages, held to the same share; where huge_target, a target, whose
    rounds go on until it too is decided, else only read off them). Each
    side's run takes seconds; guess, where given, is the set's rate in bytes
    per second, by which likwid-bench's iterations are chosen."""
    sides = {
        SYSTEM: bench_side(bench, name, cpus, figure, "system", seconds),
        LIKWID: likwid_side(test, size, threads, cpus, seconds, guess),
    }
    if huge:
        sides[HUGE] = bench_side(bench, name, cpus, figure, "huge", seconds)
    ratios = pair_ratios(huge, huge_target)
    return judge.judge(
        sides, ratios, rng, seed, on_round, max_rounds=max_rounds or judge.MAX_ROUNDS
    )


def pair_ratios(huge=True, huge_target=False):
    """A pair's ratios: korvane_bench's over likwid-bench's, with the
    system's pages and, where huge, with huge pages, each held to
    LIKWID_SHARE; the latter holds the rounds up only where it is a
    target."""
    ratios = {"share": Ratio(SYSTEM, LIKWID, AtLeast(LIKWID_SHARE))}
    if huge:
        ratios["huge"] = Ratio(HUGE, LIKWID, AtLeast(LIKWID_SHARE), stops=huge_target)
    return ratios


class Pair:
    """One pair's judgement, what it is held against, and the picture's
    point at the same set (None where it has none)."""

    def __init__(self, where, size, kernel, test, found, point=None):
        self.where, self.size, self.kernel, self.test = where, size, kernel, test
        self.found, self.point = found, point

    @property
    def share(self):
        return self.found["share"]

    @property
    def huge(self):
        return self.found["huge"] if "huge" in self.found.ratios else None

    def away(self):
        """How far the pair's figure with huge pages lies from its point, or
        None."""
        if self.huge is None or self.point is None or not self.found.rounds:
            return None
        return self.found.median(HUGE) / self.point - 1

    def judge(self, tally, huge_target=False, label=None):
        """Files the pair's targets: its share with the system's pages, and,
        where huge_target, its share with huge pages alike. A point far from
        the pair is named, not judged: the picture and the pair saw the
        machine at different moments."""
        # The tally's group names the kernel and the test; label, where
        # given, names the pair within it.
        what = label or f"{self.where} {human(self.size)}"
        moved = self.found.moved(LIKWID)
        tally.add(what, self.share, "likwid-bench", moved)
        if huge_target and self.huge:
            tally.add(what + ", huge pages", self.huge, "likwid-bench", moved)
        away = self.away()
        if away is not None and abs(away) > POINT_RANGE:
            tally.named.append(
                f"{self.where}: the pair's {self.found.median(HUGE) / 1e9:.1f} GB/s lies "
                f"{away:+.0%} from its point's {self.point / 1e9:.1f}"
            )

    def json(self):
        f = self.found
        return {
            "kernel": self.kernel,
            "likwid_test": self.test,
            "bytes": self.size,
            "likwid_bytes": f.extras[LIKWID][-1].get("bytes")
            if f.extras[LIKWID]
            else None,
            "korvane_bench": f.median(SYSTEM),
            "korvane_bench_huge_pages": f.median(HUGE) if self.huge else None,
            "likwid_bench": f.median(LIKWID),
            "point": self.point,
            "share": self.share.json(),
            "huge": self.huge.json() if self.huge else None,
            "rounds": f.json(),
        }
