"""What the commands make of korvane_bench's JSON, from saved real runs of
three passes each: a point and its range, the memory reached, huge pages,
the threads' wall rate, the limits' table and targets, and the per-cycle
figures of a run whose clock could not be measured."""

import pytest

from conftest import load
import random

from korvane_tools import judge, limits, pairs, points, scaling, sweep
from korvane_tools.targets import Tally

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


def test_the_sweep_shows_memory_reached_at_the_last_two_sizes_of_its_plateau():
    curves, _ = sweep_curves()
    assert sweep.memory_top(curves, CACHES) == (
        "korvane_avx_4loop",
        192 * MiB,
        256 * MiB,
    )
    # A plateau that holds one size has nothing to hold it against.
    short = {
        k: {s: p for s, p in c.items() if s < 192 * MiB} for k, c in curves.items()
    }
    assert sweep.memory_top(short, CACHES) is None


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
    "text, size",
    [("4G", 4 << 30), ("512M", 512 * MiB), ("4GiB", 4 << 30), ("4294967296", 1 << 32)],
)
def test_the_memory_set_is_given_in_bytes_or_with_a_unit(text, size):
    assert scaling.parse_size(text) == size


def scripted(values):
    queue = list(values)
    return lambda: judge.Sample(queue.pop(0))


def pair(system, huge, likwid, point, rounds=6):
    """A pair whose sides gave these figures (GB/s) in every round."""
    found = judge.judge(
        {
            pairs.SYSTEM: scripted([system * 1e9] * rounds),
            pairs.HUGE: scripted([huge * 1e9] * rounds),
            pairs.LIKWID: scripted([likwid * 1e9] * rounds),
        },
        {
            "share": judge.Ratio(pairs.SYSTEM, pairs.LIKWID, judge.AtLeast(0.95)),
            "huge": judge.Ratio(
                pairs.HUGE, pairs.LIKWID, judge.NotBelow(1.0), stops=False
            ),
        },
        random.Random(1),
    )
    return pairs.Pair(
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
    first, second = p.lines()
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


def test_a_saved_avx512_run_gives_its_limits_ladder_cap_and_clock():
    # Saved from korvane_limits on a Zen 5 host (AVX-512, a 2-cycle adder):
    # the 512-bit rungs are a ladder of their own, of 16 lanes, held
    # against 16 x T, on the same clock as the AVX ladder.
    runs = limits.by_pass(load("limits_16k_avx512.json")["passes"])
    found = limits.limits_of(runs)
    assert set(found) == {"scalar", "sse", "avx", "avx512"}
    latency, throughput = found["avx512"]
    assert 1.8 < latency < 2.2 and 1.5 < throughput < 2.2
    rows = limits.kernel_rows(runs, found)
    ladder = [r for r in rows if r["ladder"] and r["isa"] == "avx512"]
    assert [r["accumulators"] for r in ladder] == [1, 2, 3, 4, 6, 8, 12, 16]
    assert {r["lanes"] for r in ladder} == {16}
    top = limits.best_rung(rows, "avx512")
    assert top["bound"] == pytest.approx(16 * throughput)
    # Wider vectors: the best 512-bit rung beyond what any AVX one can sum.
    assert top["floats_per_cycle"] > limits.throughput_cap(8, found["avx"][1])
    one = next(r for r in ladder if r["accumulators"] == 1)
    assert one["binds"] == "latency" and one["bound"] == pytest.approx(16 / latency)
    wide = limits.wide_clock(rows)
    assert wide["lowered"] is False and abs(wide["avx512"] / wide["avx"] - 1) < 0.03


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
        ([], 1.0, []),
        # No rung at 90 % of the cap: avx_acc/1 at its own latency bound
        # must not pass for it.
        (
            ["avx_acc/8", "avx_acc/16"],
            0.85,
            ["the best AVX ladder kernel against its throughput cap"],
        ),
        (["korvane_avx"], 0.85, ["korvane_avx against its latency bound"]),
        (["korvane_base"], 1.15, ["korvane_base against its latency bound"]),
        (["korvane_sse"], 0.95, []),
    ],
)
def test_the_limits_targets(kernels, factor, missed):
    rows, found = table()
    # Passes that agree: a shortfall is then the code's.
    for r in rows:
        r["disturbed"] = False
    tally = Tally()
    limits.judge_rows(scaled(rows, kernels, factor), found, tally)
    assert [e["what"] for e in tally.of("missed")] == missed
    assert len(tally.entries) == 4, "the cap and three latency bounds"


@pytest.mark.parametrize(
    "kernels, factor",
    [(["avx_acc/8", "avx_acc/12", "avx_acc/16"], 0.85), (["korvane_avx"], 0.85)],
)
def test_a_figure_short_of_its_limit_whose_passes_lie_apart_is_undecided(
    kernels, factor
):
    # Passes over 10 % apart: the machine moved under the figure, so its
    # shortfall is not the code's miss.
    rows, found = table()
    for r in scaled(rows, kernels, factor):
        r["disturbed"] = r["kernel"] in kernels
    tally = Tally()
    limits.judge_rows(rows, found, tally)
    assert tally.of("missed") == []
    (short,) = tally.of("undecided")
    assert short["figure"].endswith("its passes over 10 % apart")
    # The table names the rows so, within a terminal's width.
    lines = [l for l in limits.row_lines(rows) if "passes over 10 % apart" in l]
    assert len(lines) == sum(r["disturbed"] for r in rows)
    assert all(len(l) <= 100 for l in lines)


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
    tally = Tally()
    limits.judge_rows(list(rows.values()), found, tally)
    (base,) = [e for e in tally.entries if e["what"].startswith("korvane_base")]
    assert base["outcome"] == "undecided"
    assert base["figure"] == "no per-cycle figure (no clock measured)"
    assert (
        "(no clock measured: no per-cycle figure)"
        in limits.row_lines(list(rows.values()))[1]
    )


@pytest.mark.parametrize("shared, said", [(1, "1 round run again"), (2, "2 rounds")])
def test_a_pairs_lines_say_its_rounds_run_again_and_stay_short(shared, said):
    def side(figure, shared=0):
        queue = [judge.Sample(figure, True)] * shared + [judge.Sample(figure)] * 30
        return lambda: queue.pop(0)

    found = judge.judge(
        {
            pairs.SYSTEM: side(1222.5e9, shared),
            pairs.HUGE: side(1173.5e9),
            pairs.LIKWID: side(1527.0e9),
        },
        {
            "share": judge.Ratio(pairs.SYSTEM, pairs.LIKWID, judge.AtLeast(0.95)),
            "huge": judge.Ratio(
                pairs.HUGE, pairs.LIKWID, judge.NotBelow(1.0), stops=False
            ),
        },
        random.Random(1),
    )
    lines = pairs.Pair("L2", 6 << 20, "k", "sum_sp_avx", found, 1299.2e9).lines()
    assert said in lines[-1]
    assert all(len(line) <= 100 for line in lines), lines
