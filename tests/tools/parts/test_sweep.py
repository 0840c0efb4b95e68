"""What the sweep and every core at once make of korvane_bench's JSON, from
saved real runs of three passes each: a point and its range, the memory
reached, huge pages, the threads' wall rate, and the sets they run in."""

import pytest

from conftest import load
from korvane_tools.common.levels import memory_top
from korvane_tools.measure import passes
from korvane_tools.parts import scaling, sweep


KiB, MiB = 1 << 10, 1 << 20
CACHES = [("L1", 32 * KiB), ("L2", 512 * KiB), ("L3", 32 * MiB)]


def sweep_curves():
    runs = load("sweep_passes.json")["passes"]
    return sweep.by_kernel(passes.from_passes(runs, sweep.items)), runs


def test_a_point_is_the_median_of_its_passes_with_their_range():
    curves, _ = sweep_curves()
    # korvane_avx_4loop on 16 KiB: 29.56, 29.77 and 23.51 G floats/s in the
    # three passes; the third was disturbed.
    point = curves["korvane_avx_4loop"][16384]
    assert point.median == pytest.approx(29.558e9, rel=1e-3)
    assert (point.low, point.high) == (
        pytest.approx(23.507e9, rel=1e-3),
        pytest.approx(29.772e9, rel=1e-3),
    )
    assert point.disturbed, "passes 21 % apart"
    assert not curves["korvane_base"][16384].disturbed, "passes 6 % apart"


def test_the_sweep_shows_memory_reached_at_the_last_two_sizes_of_its_plateau():
    curves, _ = sweep_curves()
    assert memory_top(curves, CACHES) == (
        "korvane_avx_4loop",
        192 * MiB,
        256 * MiB,
    )
    # A plateau that holds one size has nothing to hold it against.
    short = {
        k: {s: p for s, p in c.items() if s < 192 * MiB} for k, c in curves.items()
    }
    assert memory_top(short, CACHES) is None


def test_the_huge_pages_of_a_point_are_what_korvane_bench_read_back():
    _, runs = sweep_curves()
    assert passes.huge_share(runs, "korvane_avx_4loop/268435456") == 1.0
    assert passes.huge_share(runs, "korvane_avx_4loop/1") is None
    assert passes.pages_of(runs) == ("huge", "madvise")


def threads():
    return load("threads_passes.json")["passes"]


def test_a_threads_point_is_its_wall_rate_not_google_benchmarks_mean():
    found = passes.from_passes(threads(), scaling.rate)
    # 256 MiB on two threads: the wall time of both gives 37.6 GB/s (the
    # median of 38.1, 37.6 and 18.7, the last with a busy loop on the
    # second CPU); Google Benchmark's mean of the threads' times 38.1.
    point = found["korvane_avx_4loop/268435456/real_time/threads:2"]
    assert point.median == pytest.approx(37.62e9, rel=1e-3)
    assert point.low == pytest.approx(18.71e9, rel=1e-3)
    assert point.disturbed and not point.shared, "one pass of three shared"


def test_a_point_whose_every_pass_shared_a_cpu_is_marked():
    busy = threads()[2]
    found = passes.from_passes([busy, busy, busy], scaling.rate)
    assert all(p.shared and p.disturbed for p in found.values())
    quiet = passes.from_passes(threads()[:2], scaling.rate)
    assert not any(p.shared for p in quiet.values())


@pytest.mark.parametrize(
    "text, size",
    [("4G", 4 << 30), ("512M", 512 * MiB), ("4GiB", 4 << 30), ("4294967296", 1 << 32)],
)
def test_the_memory_set_is_given_in_bytes_or_with_a_unit(text, size):
    assert scaling.parse_size(text) == size
