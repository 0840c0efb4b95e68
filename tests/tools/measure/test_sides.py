"""A pair against likwid-bench: the same pages on both sides, the target of
huge pages where it is held, and a point far from its pair named, not
judged."""

import itertools
import random

import pytest

from korvane_tools.common import judge
from korvane_tools.common.tally import Tally
from korvane_tools.measure import programs, sides
from korvane_tools.show import pairs as shown


def scripted(figure):
    """A side that gives figure in every round."""
    return lambda: judge.Sample(figure)


def pair(system, huge, likwid, point, huge_target=True):
    """A pair whose sides gave these figures (GB/s) in every round."""
    found = judge.judge(
        {
            sides.SYSTEM: scripted(system * 1e9),
            sides.HUGE: scripted(huge * 1e9),
            sides.LIKWID: scripted(likwid * 1e9),
        },
        sides.pair_ratios(huge_target=huge_target),
        random.Random(1),
    )
    return sides.Pair(
        "memory", 1 << 30, "korvane_avx_4loop", "sum_sp_avx", found, point
    )


# korvane_bench with the system's pages | with huge pages | likwid-bench |
# the picture's point | the outcomes of the share and of huge pages | named
PAIRS = [
    (37.6, 37.6, 38.0, 37.6e9, ("met", "met"), False),
    # Huge pages a tenth slower than likwid-bench: missed, whatever the
    # system's pages did.
    (38.0, 34.0, 38.0, 34.0e9, ("met", "missed"), False),
    # Huge pages 18 % faster than likwid-bench, which has the system's
    # pages: the share is taken with the same pages on both sides.
    (35.7, 45.0, 38.0, 45.0e9, ("missed", "met"), False),
    (38.0, 39.0, 38.0, 39.0e9, ("met", "met"), False),
    # The point 15 % above or below the pair: both are said, not judged.
    (38.0, 39.0, 38.0, 45.9e9, ("met", "met"), True),
    (38.0, 39.0, 38.0, 33.1e9, ("met", "met"), True),
]


@pytest.mark.parametrize("system, huge, likwid, point, outcomes, named", PAIRS)
def test_a_pair_judges_the_same_pages_on_both_sides_and_names_a_far_point(
    system, huge, likwid, point, outcomes, named
):
    tally = Tally()
    p = pair(system, huge, likwid, point)
    p.judge(tally, huge_target=True)
    assert tuple(e["outcome"] for e in tally.entries) == outcomes
    assert tally.entries[1]["what"].endswith(", huge pages")
    assert bool(tally.named) is named
    if named:
        assert f"lies {huge * 1e9 / point - 1:+.0%} from its point" in tally.named[0]
    first, second = shown.lines("memory", p.json())
    assert first.startswith(f"  memory     1 GiB  {outcomes[0]}: ")
    assert f"{system:.1f} against {likwid:.1f} GB/s" in second
    data = p.json()
    assert data["korvane_bench"] == system * 1e9
    assert data["korvane_bench_huge_pages"] == huge * 1e9
    # Six rounds, twelve where huge pages lie far off likwid-bench: the far
    # target holds the rounds up too.
    far = judge.far_off(huge / likwid)
    assert data["share"]["rounds"] == (judge.FAR_ROUNDS if far else 6)
    assert data["share"]["outcome"] == outcomes[0]


def test_a_pair_in_the_sweep_files_no_target_of_huge_pages():
    tally = Tally()
    pair(38.0, 30.0, 38.0, 30.0e9, huge_target=False).judge(tally)
    assert [e["outcome"] for e in tally.entries] == ["met"]


class Shared:
    """A watch that saw another program on the run's CPUs."""

    shared = True

    def __init__(self, cpus):
        self.cpus = cpus

    def stop(self):
        return self


def likwid_run(iterations=200, seconds=0.4, size=16000):
    return programs.LikwidRun(38.0e9, [3], size, seconds, iterations)


def record(name="korvane_avx_4loop/16384"):
    return {
        "name": name,
        "run_name": name,
        "run_type": "iteration",
        "items_per_second": 1e10,
        "real_time": 1000.0,
        "cpu_time": 1000.0,
    }


def test_every_side_says_its_run_shared_a_cpu_as_its_watch_saw(monkeypatch):
    monkeypatch.setattr(sides.machine, "Watch", Shared)
    monkeypatch.setattr(
        sides.programs,
        "bench",
        lambda *a, **k: {"benchmarks": [record(), record("korvane_base")]},
    )
    monkeypatch.setattr(sides.programs, "likwid", lambda *a: likwid_run())
    monkeypatch.setattr(
        sides.programs, "korvane", lambda path: ("cpu", {"korvane_base": 1.0}, 7.5)
    )
    found = {
        "korvane_bench": sides.bench_side("bench", "korvane_avx_4loop/16384", [3]),
        "likwid-bench": sides.likwid_side("sum_sp_avx", 16384, 1, [3]),
        "korvane": sides.korvane_side("korvane", 3),
        "korvane_bench's kernels": sides.kernels_side("bench", ["korvane_base"], 3),
    }
    assert {name: side().shared for name, side in found.items()} == dict.fromkeys(
        found, True
    )


PROBE = -(-(4 << 30) // 16000)


@pytest.mark.parametrize(
    "guess, asked",
    [
        # A first run over 4 GiB, then 0.4 s at its rate; the host's rate
        # halved from the fourth run on, the run after it as long again.
        (None, [PROBE, 200000, 200000, 200000, 100000]),
        # The other side's rate given: no first run, the first from the
        # size asked, then from the size summed.
        (8.128e9, [203200, 200000, 200000, 200000, 100000]),
    ],
)
def test_likwid_bench_runs_as_many_iterations_as_a_rounds_seconds_take(
    monkeypatch, guess, asked
):
    # Asked for 16000 bytes, likwid-bench sums whole strides, 16256 bytes
    # an iteration: at 8.128 GB/s, 0.4 s is 200000 iterations.
    seen, rates = [], iter([8.128e9] * 3 + [4.064e9] * 3)

    def likwid(test, size, threads, iterations=None):
        seen.append(iterations)
        rate = next(rates)
        return programs.LikwidRun(
            rate, [3], 16256, iterations * 16256 / rate, iterations
        )

    monkeypatch.setattr(sides.programs, "likwid", likwid)
    side = sides.likwid_side("sum_sp_avx", 16000, 1, [3], seconds=0.4, guess=guess)
    got = [side() for _ in range(5 if guess else 4)]
    assert seen == asked[: len(seen)] and len(seen) == 5
    assert {s.extra["bytes"] for s in got} == {16256}


def test_a_pair_keeps_the_bytes_likwid_bench_summed_and_how_far_its_rate_moved():
    def side(values, extra=None):
        queue = itertools.cycle(values)
        return lambda: judge.Sample(next(queue), extra=extra)

    found = judge.judge(
        {
            sides.SYSTEM: side([40e9] * 6),
            # likwid-bench's own rate moved by a fifth over the rounds.
            sides.LIKWID: side([38e9, 40e9, 42e9, 40e9, 46e9, 40e9], {"bytes": 1000}),
        },
        {"share": judge.Ratio(sides.SYSTEM, sides.LIKWID, judge.AtLeast(0.95))},
        random.Random(1),
    )
    pair = sides.Pair("memory", 1024, "korvane_avx_4loop", "sum_sp_avx", found)
    assert pair.json()["likwid_bytes"] == 1000, "the size summed, not the size asked"
    tally = Tally()
    pair.judge(tally)
    assert tally.entries[0]["detail"]["moved"] == pytest.approx(8e9 / 40e9)


def test_korvane_bench_against_korvane_takes_the_best_of_its_repetitions(
    monkeypatch,
):
    """korvane prints the best of its three rounds, so korvane_bench's side
    is the best of its three repetitions, by processor time and by the wall
    clock alike; a first, last or middle one would read low on a drifting
    host."""
    asked = []

    def bench(path, pattern, repetitions, min_time):
        asked.append(repetitions)
        # M/s 1000, 3000, 2000 by processor time; the wall clock's best is
        # the first repetition's (its CPU was shared in the others).
        return {
            "benchmarks": [
                dict(record("korvane_base"), items_per_second=r * 1048576, **times)
                for r, times in [
                    (1000, {"cpu_time": 1.0, "real_time": 1.0}),
                    (3000, {"cpu_time": 1.0, "real_time": 4.0}),
                    (2000, {"cpu_time": 1.0, "real_time": 2.5}),
                ]
            ]
        }

    monkeypatch.setattr(sides.machine, "Watch", lambda cpus: Shared(cpus))
    monkeypatch.setattr(sides.programs, "bench", bench)
    got = sides.kernels_side("bench", ["korvane_base"], 3)().value
    assert asked == [sides.KORVANE_ROUNDS]
    assert got == pytest.approx({"korvane_base": 3000, "korvane_base wall": 1000})
