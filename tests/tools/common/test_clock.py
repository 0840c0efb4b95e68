"""The core clock korvane_bench measured around its benchmarks, from a
saved run of three passes over the 16 KiB set, the adder's limits and part
of the ladder."""

import statistics

import pytest

from conftest import load
from korvane_tools.common import clock
from korvane_tools.measure import programs


def records():
    return [
        r for data in load("limits_16k.json")["passes"] for r in programs.records(data)
    ]


def test_the_clock_of_a_run_is_the_median_over_its_benchmarks():
    clocks = sorted(r["core_mhz"] for r in records())
    median, low, high = clock.summary(records())
    # The fixture's median (2814.90 MHz) lies away from its highest (2919.2)
    # and from its mean (2811.57): either in its place shows.
    assert median == pytest.approx(2814.90, abs=0.01)
    assert median == pytest.approx(statistics.median(clocks))
    assert (low, high) == (clocks[0], clocks[-1])


def test_a_run_that_measured_no_clock_has_no_summary():
    emulated = programs.records(load("emulated.json"))
    assert emulated and all("core_mhz" not in r for r in emulated)
    assert clock.summary(emulated) is None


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
