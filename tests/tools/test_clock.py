"""The core clock korvane_bench measured around its benchmarks, from a
saved run of the 16 KiB set, the adder's limits and part of the ladder."""

import statistics

import pytest

from conftest import load
from korvane_tools import clock, programs


def records():
    return programs.records(load("limits_16k.json"))


def test_the_clock_of_a_run_is_the_median_over_its_benchmarks():
    clocks = sorted(r["core_mhz"] for r in records())
    median, low, high = clock.summary(records())
    # The fixture's median (2926.9 MHz) lies away from its highest (2981.4)
    # and from its mean (2917.0): either in its place shows.
    assert median == pytest.approx(2926.90, abs=0.01)
    assert median == pytest.approx(statistics.median(clocks))
    assert (low, high) == (clocks[0], clocks[-1])


def test_a_run_that_measured_no_clock_has_no_summary():
    bare = [{"name": "korvane_base", "items_per_second": 1e9}]
    assert clock.summary(bare) is None


@pytest.mark.parametrize(
    "record, still",
    [
        ({"core_mhz": 3000, "core_mhz_change": 0.05}, True),
        ({"core_mhz": 3000, "core_mhz_change": -0.05}, True),
        ({"core_mhz": 3000, "core_mhz_change": 0.0501}, False),
        ({"core_mhz": 3000}, False),
        ({"core_mhz_change": 0.0}, False),
    ],
)
def test_a_clock_agrees_when_measured_and_within_five_percent(record, still):
    assert clock.agrees(record) is still


def test_the_best_run_prefers_one_whose_clock_held_still():
    runs = programs.by_name(load("limits_16k.json"))
    # limit/add_latency/sse: both runs' clocks held still, and the lower
    # cycles_per_add (2.98, the second) is the latency. Where that run's
    # clock moved, the other one stands, though it is slower.
    best = clock.best(runs, "cycles_per_add", lowest=True)
    assert best["limit/add_latency/sse"]["cycles_per_add"] == pytest.approx(
        2.9766, abs=1e-4
    )
    moved = dict(runs)
    first, second = runs["limit/add_latency/sse"]
    moved["limit/add_latency/sse"] = [first, dict(second, core_mhz_change=0.2)]
    best = clock.best(moved, "cycles_per_add", lowest=True)
    assert best["limit/add_latency/sse"]["cycles_per_add"] == pytest.approx(
        3.0281, abs=1e-4
    )
