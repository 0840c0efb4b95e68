"""The core's clock as korvane_bench measured it around each benchmark
(core_mhz, core_mhz_change), and what a run's figures make of it."""

import statistics

# Before and after one benchmark further apart than this, the clock moved
# during it: its per-cycle figures stand for no one clock.
AGREEMENT = 0.05


def agrees(record):
    """Whether a benchmark's clock was measured and held still."""
    return "core_mhz" in record and abs(record.get("core_mhz_change", 1.0)) <= AGREEMENT


def summary(records):
    """(median, lowest, highest) core clock in MHz over the records that
    measured one; None where none did."""
    clocks = [r["core_mhz"] for r in records if "core_mhz" in r]
    if not clocks:
        return None
    return statistics.median(clocks), min(clocks), max(clocks)
