"""What the commands make of korvane_bench's JSON, from saved real runs of
three passes each: a point and its range, the memory reached, huge pages,
the threads' wall rate, the limits' table and targets, and the per-cycle
figures of a run whose clock could not be measured."""

import pytest

from conftest import load
from korvane_tools import compare, limits, points, scaling, sweep
from korvane_tools.targets import Pair, Tally

KiB, MiB = 1 << 10, 1 << 20
CACHES = [("L1", 32 * KiB), ("L2", 512 * KiB), ("L3", 32 * MiB)]


def sweep_curves():
    runs = load("sweep_passes.json")["passes"]
    return sweep.by_kernel(points.from_passes(runs, sweep.items)), runs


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


def test_the_sweep_reached_memory_where_its_last_two_sizes_agree():
    curves, _ = sweep_curves()
    reached, rates = sweep.memory_reached(curves, CACHES)
    # 192 MiB at 4.45 G floats/s, 256 MiB at 4.40: within 5 %.
    assert reached is True
    assert [s for s, _ in rates] == [192 * MiB, 256 * MiB]
    faster = {k: dict(c) for k, c in curves.items()}
    faster["korvane_avx_4loop"][192 * MiB] = points.Point([4.9e9])
    assert sweep.memory_reached(faster, CACHES)[0] is False


def test_the_huge_pages_of_a_point_are_what_korvane_bench_read_back():
    _, runs = sweep_curves()
    assert points.huge_share(runs, "korvane_avx_4loop/268435456") == 1.0
    assert points.huge_share(runs, "korvane_avx_4loop/1") is None
    assert points.pages_of(runs) == ("huge", "madvise")


def threads():
    return load("threads_passes.json")["passes"]


def test_a_threads_point_is_its_wall_rate_not_google_benchmarks_mean():
    found = points.from_passes(threads(), scaling.rate)
    # 256 MiB on two threads: the wall time of both gives 37.6 GB/s (the
    # median of 38.1, 37.6 and 18.7, the last with a busy loop on the
    # second CPU); Google Benchmark's mean of the threads' times 38.1.
    point = found["korvane_avx_4loop/268435456/real_time/threads:2"]
    assert point.median == pytest.approx(37.62e9, rel=1e-3)
    assert point.low == pytest.approx(18.71e9, rel=1e-3)
    assert point.disturbed and not point.shared, "one pass of three shared"


def test_a_point_whose_every_pass_shared_a_cpu_is_marked():
    busy = threads()[2]
    found = points.from_passes([busy, busy, busy], scaling.rate)
    assert all(p.shared and p.disturbed for p in found.values())
    quiet = points.from_passes(threads()[:2], scaling.rate)
    assert not any(p.shared for p in quiet.values())


@pytest.mark.parametrize(
    "here, there, again",
    [
        # 512 MiB at 0.69 of 256 MiB, as on this machine: still cache.
        (131e9, 90e9, True),
        (72e9, 68.5e9, False),
        (100e9, 95.01e9, False),
        (100e9, 94.99e9, True),
        # Faster at twice the size: no reason to go on.
        (80e9, 84e9, False),
    ],
)
def test_the_memory_search_doubles_while_twice_the_set_is_over_5_percent_slower(
    here, there, again
):
    assert scaling.double_again(here, there) is again


@pytest.mark.parametrize(
    "text, size",
    [("4G", 4 << 30), ("512M", 512 * MiB), ("4GiB", 4 << 30), ("4294967296", 1 << 32)],
)
def test_the_memory_set_is_given_in_bytes_or_with_a_unit(text, size):
    assert scaling.parse_size(text) == size


# korvane_bench with huge pages | with the system's pages | likwid-bench's
# sum_sp_avx | the picture's point | what is missed | what stays disturbed
PAIRS = [
    (37.6e9, 37.6e9, 38.0e9, 37.6e9, [], []),
    # Huge pages 18 % faster than likwid-bench, which has the system's
    # pages: the share is taken with the same pages on both sides, and meets.
    (45.0e9, 37.0e9, 38.0e9, 45.0e9, [], []),
    # 94 % of sum_sp_avx with the same pages: missed; at a target of 0.5 it
    # would pass.
    (45.0e9, 35.7e9, 38.0e9, 45.0e9, ["memory: 93.9% of likwid-bench"], []),
    # Far below: disturbed, not missed.
    (30.0e9, 30.0e9, 38.0e9, 30.0e9, [], ["memory: 78.9% of likwid-bench"]),
    # The pair and its point 50 % apart: the picture does not show what the
    # target measured.
    (37.6e9, 37.6e9, 38.0e9, 18.7e9, [], ["memory: the pair's 37.6 GB/s lies +101%"]),
]


@pytest.mark.parametrize("huge, system, sums, point, missed, disturbed", PAIRS)
def test_the_memory_target_is_korvane_bench_against_sum_sp_avx_with_the_same_pages(
    huge, system, sums, point, missed, disturbed
):
    tally = Tally()
    pair = Pair(huge, system, sums)
    pair.judge("memory", point, scaling.LIKWID_SHARE, scaling.POINT_RANGE, tally)
    assert tally.missed == missed
    assert [d[: len(p)] for d, p in zip(tally.disturbed, disturbed)] == disturbed
    assert len(tally.disturbed) == len(disturbed)
    off = pair.off(point, scaling.LIKWID_SHARE, scaling.POINT_RANGE)
    assert off is bool(missed or disturbed), "what does not count is measured again"


def test_where_the_point_is_no_target_a_pair_far_from_it_is_named_not_judged():
    tally = Tally()
    Pair(56.2e9, 52.9e9, 48.7e9).judge(
        "L3", 38.5e9, sweep.LIKWID_SHARE, sweep.POINT_RANGE, tally, point_target=False
    )
    assert tally.missed == [] and tally.disturbed == []
    assert tally.named == ["L3: the pair's 56.2 GB/s lies +46% from its point's 38.5"]


def test_a_pair_whose_thread_shared_its_cpu_is_disturbed():
    tally = Tally()
    Pair(37.6e9, 37.6e9, 38.0e9, shared=True).judge(
        "L2", 37.6e9, scaling.LIKWID_SHARE, scaling.POINT_RANGE, tally
    )
    assert tally.disturbed == ["L2: 98.9% of likwid-bench"] and tally.missed == []


def limit_runs():
    return limits.by_pass(load("limits_16k.json")["passes"])


def table():
    runs = limit_runs()
    found = limits.limits_of(runs)
    return limits.kernel_rows(runs, found), found


def test_the_adders_limits_are_the_medians_of_the_passes():
    found = limits.limits_of(limit_runs())
    assert set(found) == {"scalar", "sse", "avx"}
    assert found["scalar"][1] is None, "no throughput of the scalar add is timed"
    latency, throughput = found["avx"]
    assert 2.5 < latency < 3.5 and 1.5 < throughput < 2.5


def test_the_table_holds_each_kernel_against_its_own_bound():
    rows, found = table()
    rows = {r["kernel"]: r for r in rows}
    assert list(rows) == [
        "korvane_base",
        "korvane_sse",
        "korvane_avx",
        "korvane_avx_4loop",
        "avx_acc/1",
        "avx_acc/4",
        "avx_acc/8",
        "avx_acc/16",
    ]
    # korvane_base by the scalar add's own latency, not by SSE's vectors.
    base = rows["korvane_base"]
    assert base["isa"] == "scalar" and base["binds"] == "latency"
    assert base["bound"] == pytest.approx(1 / found["scalar"][0])
    top = rows["avx_acc/16"]
    assert top["binds"] == "throughput"
    assert top["bound"] == pytest.approx(8 * found["avx"][1])
    four = rows["korvane_avx_4loop"]
    assert four["bound"] == pytest.approx(32 / found["avx"][0])
    for r in rows.values():
        low, high = r["range"]
        assert low <= r["floats_per_cycle"] <= high


def scaled(rows, kernels, factor):
    for r in rows:
        if r["kernel"] in kernels:
            r["floats_per_cycle"] *= factor
    return rows


@pytest.mark.parametrize(
    "kernels, factor, missed",
    [
        ([], 1.0, ["korvane_avx_4loop"]),
        # No rung at 90 % of the cap: avx_acc/1 at its own latency bound
        # must not pass for it.
        (["avx_acc/8", "avx_acc/16"], 0.85, ["best AVX ladder kernel avx_acc/16"]),
        (["korvane_avx"], 0.85, ["korvane_avx"]),
        (["korvane_base"], 1.15, ["korvane_base"]),
        (["korvane_sse"], 0.95, []),
    ],
)
def test_the_limits_targets(kernels, factor, missed):
    rows, found = table()
    said = limits.judge(scaled(rows, kernels, factor), found)
    assert [m.split(" at ")[0] for m in said if "4loop" not in m] == [
        m for m in missed if "4loop" not in m
    ]


def test_a_benchmark_whose_clock_could_not_be_measured_has_no_per_cycle_figure():
    # Saved under qemu-user, which runs the integer chain at its host's pace
    # but computes floats in software: korvane_bench left out every
    # per-cycle counter and said how many threads could not measure.
    emulated = limits.by_pass([load("emulated.json")])
    _, found = table()
    rows = {r["kernel"]: r for r in limits.kernel_rows(emulated, found)}
    base = rows["korvane_base"]
    assert base["floats_per_cycle"] is None and base["share"] is None
    assert base["clock_failed_threads"] == 1
    assert (
        limits.figure(emulated["korvane_base/65536/real_time/threads:2"], "core_mhz")
        is None
    )
    assert "korvane_base has no per-cycle figure (no clock measured)" in limits.judge(
        list(rows.values()), found
    )
    assert (
        "(no clock measured: no per-cycle figure)"
        in limits.row_lines(list(rows.values()))[1]
    )


@pytest.mark.parametrize(
    "ratio, share, missed",
    [
        (1.0, 0.95, []),
        (1.06, 0.95, ["korvane_sse: korvane/gbench 1.060"]),
        (0.94, 0.95, ["korvane_sse: korvane/gbench 0.940"]),
        (1.0, 0.89, ["korvane_sse: 89.0% of its bound"]),
    ],
)
def test_the_comparisons_targets(ratio, share, missed):
    rows = {
        "korvane_base": (1000, 1000, 1.0, 1.0, 0.5),
        "korvane_sse": (4000, 4000, ratio, 3.8, share),
    }
    assert compare.judge(rows, list(rows), []) == missed
    assert compare.judge(rows, list(rows), ["korvane_sse"]) == []
