"""Working-set sizes: the plateaus of the levels and the sets of a run, on
this machine's caches (32 KiB L1, 512 KiB L2, 32 MiB L3) and the names of a
real korvane_bench listing."""

import pytest

from conftest import load
from korvane_tools.common import levels
from korvane_tools.measure import programs

CACHES = [("L1", 32 << 10), ("L2", 512 << 10), ("L3", 32 << 20)]
KiB, MiB = 1 << 10, 1 << 20


def test_plateaus_lie_well_inside_each_level():
    assert levels.plateaus(CACHES) == [
        ("L1", 0, 16 * KiB),
        ("L2", 64 * KiB, 256 * KiB),
        ("L3", 1 * MiB, 16 * MiB),
        ("memory", 128 * MiB, float("inf")),
    ]


SIZES = [4 * KiB * 2**i for i in range(17)] + [6 * KiB * 2**i for i in range(16)]


@pytest.mark.parametrize(
    "level, size",
    [("L1", 16 * KiB), ("L2", 256 * KiB), ("L3", 16 * MiB), ("memory", 256 * MiB)],
)
def test_the_largest_size_inside_a_level_stands_for_it(level, size):
    assert levels.inside(level, CACHES, sorted(SIZES)) == size


def test_a_level_without_a_size_inside_has_none():
    assert levels.inside("L3", CACHES, [16 * KiB, 256 * KiB]) is None
    assert levels.inside("L4", CACHES, SIZES) is None


def test_thread_names_give_their_points_and_kernels_in_order():
    first = load("threads_passes.json")["passes"][0]["benchmarks"]
    names = [b["name"] for b in first] + ["korvane_base/65536", "limit/x/y"]
    points, kernels = levels.thread_points(names)
    assert kernels == ["korvane_base", "korvane_avx_4loop"]
    assert points == {(k, s, 2) for k in kernels for s in (65536, 268435456)}


def test_sweep_sizes_come_from_the_names():
    names = [b["name"] for b in programs.records(load("sweep.json"))]
    assert levels.sweep_sizes(names) == [16384, 262144, 268435456]


def test_the_l2_set_is_the_largest_size_with_each_slice_in_half_an_l2():
    sizes = [64 * KiB, 256 * KiB, 384 * KiB, 512 * KiB, 768 * KiB, 256 * MiB]
    points = {("k", s, t) for s in sizes for t in (1, 2, 3)}
    assert levels.l2_sets(points, 512 * KiB, [1, 2, 3]) == {
        1: 256 * KiB,
        2: 512 * KiB,
        3: 768 * KiB,
    }
    assert levels.top_sizes(points, [1, 2, 3]) == {n: 256 * MiB for n in (1, 2, 3)}


def test_a_count_without_a_size_inside_its_l2_has_none():
    points = {("k", 256 * MiB, 1)}
    assert levels.l2_sets(points, 512 * KiB, [1]) == {1: None}


@pytest.mark.parametrize(
    "size, said",
    [(16384, "16 KiB"), (3 << 20, "3 MiB"), (1 << 30, "1 GiB"), (6144, "6 KiB")],
)
def test_sizes_are_written_as_people_write_them(size, said):
    assert levels.human(size) == said
