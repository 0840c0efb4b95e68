"""What the commands make of korvane_bench's JSON, from saved real runs:
the sweep's points, the threads' rates, the limits' table and targets."""

import pytest

from conftest import load
from korvane_tools import compare, limits, programs, scaling, sweep


def test_a_sweep_point_is_the_best_of_its_repetitions():
    points = sweep.best_points(load("sweep.json"))
    assert list(points) == ["korvane_base", "korvane_avx_4loop"]
    items, rate = points["korvane_avx_4loop"][262144]
    assert items == pytest.approx(23980621564.97, rel=1e-12)
    assert rate == pytest.approx(95922486259.87, rel=1e-12)


def test_a_threads_point_is_its_wall_rate_not_google_benchmarks_mean():
    best = scaling.best_rates(load("threads.json"))
    # Two threads over 256 MiB: Google Benchmark's bytes_per_second says
    # 25.9 GB/s, the wall time of both threads 23.7.
    rate, shared = best[("korvane_avx_4loop", 268435456, 2)]
    assert rate == pytest.approx(23659902273.89, rel=1e-12)
    assert shared is False


def test_a_threads_point_prefers_repetitions_whose_threads_had_their_cpus():
    # Saved while a busy loop took the second CPU for the last two of four
    # repetitions: their wall rate halved.
    data = load("threads_busy.json")
    key = ("korvane_avx_4loop", 65536, 2)
    assert scaling.best_rates(data)[key] == (
        pytest.approx(211166757816.07, rel=1e-12),
        False,
    )
    # With only the disturbed repetitions left, the best of them, marked.
    runs = [b for b in data["benchmarks"] if b.get("repetition_index", 0) >= 2]
    rate, shared = scaling.best_rates({"benchmarks": runs})[key]
    assert rate == pytest.approx(108852474117.37, rel=1e-12)
    assert shared is True


def test_on_cpu_is_cpu_time_over_real_time_of_every_thread():
    data = load("threads_busy.json")
    shares = [scaling.on_cpu(b) for b in programs.records(data)]
    assert [round(s, 2) for s in shares] == [1.0, 1.0, 0.68, 0.67]


def limit_runs():
    runs = programs.by_name(load("limits_16k.json"))
    return runs, limits.limits_of(runs, ["sse", "avx"])


def test_the_adders_limits_are_the_lowest_latency_and_the_highest_throughput():
    _, got = limit_runs()
    assert got["sse"] == (
        pytest.approx(2.9766, abs=1e-4),
        pytest.approx(1.8871, abs=1e-4),
    )
    assert got["avx"] == (
        pytest.approx(2.9273, abs=1e-4),
        pytest.approx(1.9889, abs=1e-4),
    )


def table():
    runs, found = limit_runs()
    return limits.kernel_rows(runs, found), found


def test_the_table_holds_each_kernel_against_its_own_bound():
    rows, _ = table()
    rows = {r["kernel"]: r for r in rows}
    # korvane's kernels first, then the ladder by accumulators.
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
    # avx_acc/16: 15.50 floats per cycle against 8 x 1.99 = 15.91.
    top = rows["avx_acc/16"]
    assert top["binds"] == "throughput"
    assert top["bound"] == pytest.approx(8 * 1.9889, abs=1e-3)
    assert top["share"] == pytest.approx(15.497 / (8 * 1.9889), abs=1e-3)
    # korvane_avx_4loop: four chains of 8 floats, each add 2.93 cycles.
    four = rows["korvane_avx_4loop"]
    assert four["binds"] == "latency"
    assert four["bound"] == pytest.approx(32 / 2.9273, abs=1e-3)
    # korvane_base: one scalar chain, bound by SSE's adder in a 64-bit build.
    assert rows["korvane_base"]["bound"] == pytest.approx(1 / 2.9766, abs=1e-4)


def test_the_limits_targets_on_a_run_that_met_them():
    rows, found = table()
    assert limits.judge(rows, found) == []


def scaled(rows, kernels, factor):
    for r in rows:
        if r["kernel"] in kernels:
            r["floats_per_cycle"] *= factor
    return rows


@pytest.mark.parametrize(
    "kernels, factor, missed",
    [
        # The best rung is then avx_acc/8, at 94 % of the cap.
        (["avx_acc/16"], 0.85, []),
        # No rung at 90 % of the cap: avx_acc/1 at its own latency bound
        # must not pass for it.
        (["avx_acc/8", "avx_acc/16"], 0.85, ["best AVX ladder kernel avx_acc/16"]),
        (["korvane_avx"], 0.85, ["korvane_avx"]),
        (["korvane_base"], 1.15, ["korvane_base"]),
        (["korvane_sse"], 0.91, []),
    ],
)
def test_the_limits_targets_on_a_run_that_missed_one(kernels, factor, missed):
    rows, found = table()
    said = limits.judge(scaled(rows, kernels, factor), found)
    assert [m.split(" at ")[0] for m in said] == missed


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
