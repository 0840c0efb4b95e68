"""Every core at once: each kernel on 1, 2, 4, ... and P threads (every
allowed CPU) in two sets, each thread's slice in its own second-level
cache, and a set beyond the caches of all P threads (found by the judge's
memory search, or given); likwid-bench's load_avx as the roof of the
memory set, and in a full run korvane_avx_4loop (and avx512_acc/4)
against likwid-bench at P threads in both sets. scaling() returns what
scaling.json holds."""

import re

from ..common import search
from ..common.cpus import cpu_list
from ..common.exits import Usage
from ..common.figures import PASSES, Point
from ..common.levels import human, l2_sets, point_of, thread_key, thread_name
from ..common.levels import CHECK_MEMORY, LARGEST, MEMORY, thread_points
from ..common.progress import rounds
from ..common.tally import Tally
from ..measure import machine, passes, programs, sides
from ..measure.remeasure import settle
from .run import CHECK, FULL, QUICK, title

# The doublings the memory search is planned with: on this project's
# shared machines it took four and five in full runs, most undecided.
SEARCH_STEPS = 4
SETS = ("L2", "memory")
# Each point's passes as long as a pair's runs, so that a point and its pair
# measure alike: shorter runs of all threads spread wider here.
POINT_SECONDS = sides.SECONDS


def rate(record):
    """A point's figure in one pass: korvane_bench's wall_bytes_per_second,
    the whole set over the wall time of all threads (Google Benchmark's own
    bytes_per_second divides by the mean of the threads' times and so
    overstates a run in which one thread lagged), and whether some thread
    shared its CPU."""
    return record["wall_bytes_per_second"], passes.shared(record)


def where(keys):
    """Where points lie, in short: 'all at 15 threads', or 'at 2 to 15
    threads'."""
    counts = sorted({n for _, _, n in keys})
    if len(counts) == 1:
        return f"all at {counts[0]} thread{'s' if counts[0] > 1 else ''}"
    return f"at {counts[0]} to {counts[-1]} threads"


def thread_counts(registered, profile):
    """The thread counts a run measures: one and all beyond a full run."""
    counts = sorted({t for _, _, t in registered})
    return counts if profile == FULL else sorted({counts[0], counts[-1]})


# Each side's run in a round of a pair on every core: in the second-level
# caches a second, whose ratio spreads half as wide as that of 0.4 s runs
# there, in memory 0.4 s, whose rounds follow the host's memory rate
# closest (docs/judging.md, the design of a round).
PAIR_SECONDS = {"L2": 1.0, "memory": sides.SECONDS}
# The kernels held against likwid-bench on every core, and the sets: a check
# holds korvane_avx_4loop's memory pair alone, the set all cores share,
# where both kernels are bound by memory.
PAIRS = {FULL: (sides.KERNELS, SETS), CHECK: (sides.KERNELS[:1], ("memory",))}


def plan(bench, profile, memory_given):
    """The run's steps by kind (progress.SECONDS): the points' passes, and
    beyond a quick run each pair's rounds; in a full run also the memory
    search's rounds (SEARCH_STEPS doublings, as it takes here) and
    likwid-bench's loads at every count."""
    registered, kernels = thread_points(programs.listed(bench, "/threads:"))
    counts = thread_counts(registered, profile)
    steps = [("thread point", len(kernels) * len(counts) * len(SETS) * PASSES)]
    if profile == FULL:
        if not memory_given:
            steps.append(
                ("round: search", SEARCH_STEPS * rounds("round: search", profile))
            )
        steps.append(("load_avx", len(counts) * PASSES))
    if profile != QUICK:
        held, sets = PAIRS[profile]
        paired = [k for k, _ in held if k in kernels]
        steps.append(
            (
                "round: thread pair",
                rounds("round: thread pair", profile) * len(sets) * len(paired),
            )
        )
    return steps


def memory_name(found):
    return MEMORY if found else LARGEST


def parse_size(text):
    """--memory-bytes: a number of bytes, or one with K, M or G (KiB, MiB,
    GiB)."""
    m = re.fullmatch(r"([0-9]+)\s*([KMG]?)(i?B)?", text.strip(), re.I)
    if not m:
        raise Usage(f"--memory-bytes {text}: give a size such as 4G or 4294967296")
    return int(m[1]) << {"": 0, "K": 10, "M": 20, "G": 30}[m[2].upper()]


class Scaling:
    """One scaling run's CPUs, thread counts and what korvane_bench gave."""

    def __init__(self, run, cpus, counts):
        self.run, self.bench = run, run.path("korvane_bench")
        self.cpus, self.counts = cpus, counts
        self.p = counts[-1]
        self.runs = []

    def measure(self, keys, min_time, phase=None):
        """{key: Point} of (kernel, bytes, threads) keys, three passes."""
        pattern = "^(" + "|".join(thread_name(*k) for k in keys) + ")$"
        progress = self.run.progress
        if phase:
            progress.phase(phase, len(keys) * PASSES, "thread point")
        found, runs = passes.measure(
            self.bench,
            pattern,
            min_time,
            rate,
            on_result=progress.step if phase else None,
        )
        # Kept for the pages korvane_bench reports in its JSON.
        self.runs.extend(runs)
        progress.clear()
        return {thread_key(name): point for name, point in found.items()}

    def probe(self, start, sizes):
        """The memory set, by the judge's search: (bytes, found, its steps,
        why it stopped short or None). Each step holds korvane_avx_4loop on
        all threads at twice the set against the set, in rounds."""
        run, progress = self.run, self.run.progress

        def side(size):
            name = thread_name("korvane_avx_4loop", size, self.p)
            return sides.bench_side(self.bench, name, self.cpus, rate)

        size, found, steps, stopped = search.search(
            side,
            start,
            sizes,
            run.rng,
            run.seed,
            lambda here, there: progress.phase(
                f"finding memory: {human(there)} against {human(here)}",
                progress.rounds("round: search"),
                "round: search",
            ),
            lambda step, _: run.ready("search step", step),
            progress.round,
            run.rounds,
        )
        progress.clear()
        if stopped:
            run.ready("search stopped", (stopped, size))
        return size, found, steps, stopped

    def roof(self, memory, guesses):
        """likwid-bench's load_avx over the memory set at every count, three
        passes, each run about 0.4 s long by the rate guesses gives of each
        count (korvane_bench's there), not the seconds it would choose
        itself, which it does only for a count without a guess: {threads:
        Point}."""
        progress = self.run.progress
        progress.phase(
            "likwid-bench load_avx at every count",
            len(self.counts) * PASSES,
            "load_avx",
        )
        found = {n: [] for n in self.counts}
        for _ in range(PASSES):
            for n in self.counts:
                guess = guesses.get(n)
                count = guess and sides.iterations_for(sides.SECONDS, guess, memory)
                got = programs.likwid("load_avx", memory, n, count)
                found[n].append(got.rate)
                progress.step()
                if sorted(got.cpus) != self.cpus[:n]:
                    progress.note(
                        f"note: likwid-bench load_avx on {n} threads ran on CPUs "
                        f"{cpu_list(got.cpus)}, korvane_bench on "
                        f"{cpu_list(self.cpus[:n])}"
                    )
        progress.clear()
        return {n: Point(v) for n, v in found.items()}


def sets(run, profile, cpus):
    """The thread counts, the kernels, the L2 set of each count, the sizes
    every count has, and the sweep's top size."""
    bench = run.path("korvane_bench")
    registered, kernels = thread_points(programs.listed(bench, "/threads:"))
    counts = thread_counts(registered, profile)
    l2 = dict(machine.caches(cpus[:1])).get("L2")
    if not l2:
        raise Usage("no second-level cache found in sysfs")
    l2_sizes = l2_sets(registered, l2, counts)
    for n, size in l2_sizes.items():
        if size is None:
            raise Usage(f"no size of {n} threads lies inside their L2")
    # The sizes every count has, the sweep's and the memory search's.
    common = sorted(
        set.intersection(*({b for _, b, t in registered if t == n} for n in counts))
    )
    sweep_top = max(
        point_of(name)[1]
        for name in programs.listed(bench, "^korvane_avx_4loop/[0-9]+$")
    )
    return counts, kernels, l2, l2_sizes, common, sweep_top


def memory_set(scaling, profile, memory, given, common, sweep_top):
    """The memory set: given (checked against what korvane_bench runs), the
    sweep's top in a quick run, CHECK_MEMORY times the CPUs' caches in a
    check, else searched for: (bytes, found, the search's steps, why it
    stopped short or None, how it was chosen)."""
    if memory is not None:
        if memory not in common:
            raise Usage(
                f"--memory-bytes {given}: korvane_bench runs every "
                f"thread count at {', '.join(human(s) for s in common if s >= sweep_top)}"
                f" and below, not at {memory} bytes"
            )
        return memory, True, [], None, "given"
    if profile == QUICK:
        return sweep_top, False, [], None, "quick"
    if profile == CHECK:
        last = machine.caches(scaling.cpus)[-1][1]
        beyond = [s for s in common if s >= CHECK_MEMORY * last]
        return (min(beyond) if beyond else common[-1]), True, [], None, "check"
    return (*scaling.probe(sweep_top, common), "search")


def measure_points(scaling, profile, keys):
    """Every point, three passes (short ones but in a full run); in a full
    run those in which a thread shared its CPU in every pass measured
    again."""
    min_time = POINT_SECONDS if profile == FULL else 0.01
    best = scaling.measure(keys, min_time, f"measuring {len(keys)} points")
    if profile == FULL:
        best, _, _ = settle(
            lambda ks: scaling.measure(
                ks,
                min_time,
                f"measuring again {len(ks)} points in which a thread shared its "
                f"CPU in every pass, {where(ks)}",
            ),
            best,
            # Marked where its passes lie apart; measured again where a
            # thread had to share its CPU in every one of them.
            lambda _, point: point.shared,
            say=lambda _: None,
        )
    return best


def scaling(run, profile, memory=None, given=None):
    """All cores together in a run of profile: what scaling.json holds, its
    targets judged beyond a quick run. memory: the memory set in bytes, not
    searched for (given: as the user wrote it)."""
    quick = profile == QUICK
    if not quick:
        # likwid-bench runs its threads on its domain's CPUs: korvane_bench
        # runs on the same ones.
        machine.restrict(programs.likwid_domain())
    cpus = machine.allowed_cpus()
    counts, kernels, l2, l2_sizes, common, sweep_top = sets(run, profile, cpus)
    run.start(plan(run.path("korvane_bench"), profile, memory is not None))
    found = Scaling(run, cpus, counts)
    memory, shown, probe, stopped, chosen = memory_set(
        found, profile, memory, given, common, sweep_top
    )
    sizes = {"L2": l2_sizes, "memory": {n: memory for n in counts}}
    run.ready(
        "memory set",
        {
            "quick": quick,
            "memory_found": shown,
            "memory_probe": probe,
            "memory_chosen": chosen,
            "sizes": {"memory": {str(n): memory for n in counts}},
        },
    )
    keys = [(k, sizes[w][n], n) for w in SETS for n in counts for k in kernels]
    run.ready("points", (kernels, counts, cpus))
    best = measure_points(found, profile, keys)
    figures = {
        w: {k: {n: best.get((k, sizes[w][n], n)) for n in counts} for k in kernels}
        for w in SETS
    }
    kernel = "korvane_avx_4loop" if "korvane_avx_4loop" in kernels else kernels[-1]
    guesses = {n: p.median for n, p in figures["memory"][kernel].items() if p}
    roof = found.roof(memory, guesses) if profile == FULL else {}
    brand = programs.brand(run.path("korvane_detect"))
    result = describe(found, brand, profile, kernels[-1], memory, shown)
    result.update(
        l2=l2,
        sizes={w: {str(n): s for n, s in sizes[w].items()} for w in SETS},
        memory_name=memory_name(shown),
        memory_found=shown,
        memory_probe=probe,
        memory_chosen=chosen,
        **({"memory_stopped": stopped} if stopped else {}),
        bytes_per_second={
            w: {
                k: {str(n): p.json() for n, p in figures[w][k].items() if p}
                for k in kernels
            }
            for w in SETS
        },
        likwid_load_avx_memory={str(n): p.json() for n, p in roof.items()},
        disturbed=[thread_name(*key) for key, p in best.items() if p.disturbed],
    )
    for section in ("tables", "ringed"):
        run.ready(section, result)
    tally = Tally()
    if not quick:
        result["likwid_pairs"] = check_targets(found, sizes, figures, tally, profile)
    result["targets"] = tally.json()
    result["seed"] = run.seed
    return result


def describe(found, brand, profile, kernel, memory, shown):
    """The run's processor, title, CPUs, counts, quick and pages: the share
    of huge pages is that of kernel's memory set on all threads."""
    pages, thp = passes.pages_of(found.runs)
    huge = passes.huge_share(found.runs, thread_name(kernel, memory, found.p))
    huge_text = (
        f", {huge:.0%} of the {memory_name(shown)} in huge pages"
        if huge is not None
        else ""
    )
    return {
        "processor": brand,
        "title": title(
            f"korvane kernels on every core at once: {brand}, CPUs "
            f"{cpu_list(found.cpus)} ({pages} pages{huge_text})",
            profile,
        ),
        "cpus": found.cpus,
        "counts": found.counts,
        "quick": profile == QUICK,
        "profile": profile,
        "pages": pages,
        "transparent_hugepage": thp,
        "huge_pages": huge,
    }


def check_targets(found, sizes, figures, tally, profile):
    """The kernels the profile holds ((kernel, likwid-bench's test):
    korvane_avx_4loop against sum_sp_avx, and where it runs avx512_acc/4
    against sum_sp_avx512) at P threads in each set it holds, in rounds:
    {kernel: {set: the pair's JSON}}. A check's points are short passes,
    far from what a pair reads over a GiB: no pair is held beside them."""
    n, run = found.p, found.run
    kernels, held = PAIRS[profile]
    pairs = {}
    for kernel, test in kernels:
        if kernel not in figures["L2"]:
            continue
        tally.group = f"{kernel} against likwid-bench {test}, {n} threads"
        run.ready("pairs of", (kernel, test, n, found.cpus))
        pairs[kernel] = {}
        for which in held:
            size = sizes[which][n]
            run.progress.phase(
                f"{kernel} against likwid-bench, {which}",
                run.progress.rounds("round: thread pair"),
                "round: thread pair",
            )
            point = figures[which][kernel][n].median
            pair = sides.Pair(
                which,
                size,
                kernel,
                test,
                sides.against_likwid(
                    found.bench,
                    thread_name(kernel, size, n),
                    size,
                    n,
                    found.cpus,
                    test,
                    run.rng,
                    run.seed,
                    rate,
                    run.progress.round,
                    max_rounds=run.rounds,
                    seconds=PAIR_SECONDS[which],
                    guess=point,
                    huge_target=True,
                ),
                point if profile == FULL else None,
            )
            run.progress.clear()
            pair.judge(tally, huge_target=True)
            pairs[kernel][which] = pair.json()
            run.ready("pair", (which, pairs[kernel][which]))
    run.ready("named", tally.json())
    return pairs
