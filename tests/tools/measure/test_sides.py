"""A pair against likwid-bench: the same pages on both sides, the target of
huge pages where it is held, and a point far from its pair named, not
judged."""

import random

import pytest

from korvane_tools.common import judge
from korvane_tools.common.tally import Tally
from korvane_tools.measure import sides
from korvane_tools.show import pairs as shown


def scripted(values):
    queue = list(values)
    return lambda: judge.Sample(queue.pop(0))


def pair(system, huge, likwid, point, rounds=6):
    """A pair whose sides gave these figures (GB/s) in every round."""
    found = judge.judge(
        {
            sides.SYSTEM: scripted([system * 1e9] * rounds),
            sides.HUGE: scripted([huge * 1e9] * rounds),
            sides.LIKWID: scripted([likwid * 1e9] * rounds),
        },
        {
            "share": judge.Ratio(sides.SYSTEM, sides.LIKWID, judge.AtLeast(0.95)),
            "huge": judge.Ratio(
                sides.HUGE, sides.LIKWID, judge.NotBelow(1.0), stops=False
            ),
        },
        random.Random(1),
    )
    return sides.Pair(
        "memory", 1 << 30, "korvane_avx_4loop", "sum_sp_avx", found, point
    )


# korvane_bench with the system's pages | with huge pages | likwid-bench |
# the picture's point | the outcomes of the share and of huge pages | named
PAIRS = [
    (37.6, 37.6, 38.0, 37.6e9, ("met", "missed"), False),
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
    assert data["share"]["rounds"] == 6 and data["share"]["outcome"] == outcomes[0]


def test_a_pair_in_the_sweep_files_no_target_of_huge_pages():
    tally = Tally()
    pair(38.0, 30.0, 38.0, 30.0e9).judge(tally)
    assert [e["outcome"] for e in tally.entries] == ["met"]
