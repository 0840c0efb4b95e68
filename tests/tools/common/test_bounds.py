"""The bounds arithmetic on made-up cores: nothing is run or timed."""

import pytest

from korvane_tools.common.bounds import (
    accumulators_needed,
    bound,
    ladder_stop,
    stops_paying,
)

# (lanes, accumulators, latency L, throughput T, load or None,
#  expected floats per cycle, expected binding limit)
BOUNDS = [
    # This machine's kind: L = 3, two adders; six accumulators meet the
    # cap exactly, and a tie goes to the cap.
    (8, 1, 3, 2, None, 8 / 3, "latency"),
    (8, 4, 3, 2, None, 32 / 3, "latency"),
    (8, 6, 3, 2, None, 16, "throughput"),
    (8, 12, 3, 2, None, 16, "throughput"),
    (4, 4, 3, 2, None, 16 / 3, "latency"),
    (1, 1, 3, 2, None, 1 / 3, "latency"),
    # One adder: the cap comes at L accumulators.
    (8, 2, 3, 1, None, 16 / 3, "latency"),
    (8, 3, 3, 1, None, 8, "throughput"),
    (4, 16, 3, 1, None, 4, "throughput"),
    # Latency 4, two adders: four accumulators reach half the cap.
    (8, 4, 4, 2, None, 8, "latency"),
    (8, 6, 4, 2, None, 12, "latency"),
    (8, 8, 4, 2, None, 16, "throughput"),
    (4, 12, 4, 2, None, 8, "throughput"),
    # A load rate below the cap takes its place, never lifts the bound.
    (8, 8, 3, 2, 10.5, 10.5, "load"),
    (8, 1, 3, 2, 10.5, 8 / 3, "latency"),
    (8, 8, 3, 2, 40.0, 16, "throughput"),
]


@pytest.mark.parametrize("lanes, acc, lat, thr, load, value, binds", BOUNDS)
def test_bound_and_binding_limit(lanes, acc, lat, thr, load, value, binds):
    got, limit = bound(lanes, acc, lat, thr, load)
    assert got == pytest.approx(value)
    assert limit == binds


@pytest.mark.parametrize(
    "lat, thr, needed", [(3, 2, 6), (3, 1, 3), (4, 2, 8), (4, 1, 4), (2.5, 2, 5)]
)
def test_accumulators_needed_is_where_the_latency_line_meets_the_cap(lat, thr, needed):
    assert accumulators_needed(lat, thr) == pytest.approx(needed)
    assert bound(8, needed, lat, thr)[1] == "throughput"
    assert bound(8, needed - 1, lat, thr)[1] == "latency"


LADDERS = [
    # An ideal ladder of L = 3, T = 2 stops at six.
    (
        [(1, 8 / 3), (2, 16 / 3), (3, 8), (4, 32 / 3), (6, 16), (8, 16), (12, 16)],
        6,
    ),
    # One adder, L = 4: stops at four; noise under 5 % is no growth.
    ([(1, 2), (2, 4), (3, 6), (4, 8), (6, 8.3), (8, 8.1)], 4),
    # A dip (a long tail) and a later rung 5 % or more above: the later one
    # counts.
    ([(1, 2.6), (4, 10.5), (6, 14.0), (8, 15.2), (12, 8.5), (16, 15.0)], 8),
    # Still growing at the top.
    ([(1, 1), (2, 2), (4, 4)], 4),
    # In any order.
    ([(8, 16), (1, 8 / 3), (6, 16), (4, 32 / 3)], 6),
]


@pytest.mark.parametrize("ladder, stop", LADDERS)
def test_ladder_stops_where_no_larger_count_beats_it_by_5_percent(ladder, stop):
    assert ladder_stop(ladder) == stop


COUNTS = [1, 2, 4, 8, 15]
SCALING = [
    # Doubling all the way: still growing.
    ({1: 1, 2: 2, 4: 4, 8: 8, 15: 15}, None),
    # Memory's wall at four: the step from 4 to 8 grows 4 %.
    ({1: 10, 2: 19, 4: 30, 8: 31.2, 15: 31.5}, 4),
    # Exactly 5 % is no longer paying; just over is.
    ({1: 10, 2: 10.5, 4: 20, 8: 40, 15: 75}, 1),
    ({1: 10, 2: 10.51, 4: 20, 8: 40, 15: 75}, None),
    # The first flat step counts, even where a later one grows again.
    ({1: 10, 2: 20, 4: 20.4, 8: 40, 15: 75}, 2),
]


@pytest.mark.parametrize("rates, at", SCALING)
def test_more_cores_stop_paying_at_the_first_step_of_5_percent_or_less(rates, at):
    assert stops_paying(rates, COUNTS) == at
