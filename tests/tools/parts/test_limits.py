"""What the limits make of korvane_bench's JSON, from saved real runs of
three passes each: the adder's limits, the table of every kernel against
its bound, the targets, and the per-cycle figures of a run whose clock
could not be measured."""

import pytest

from conftest import load
from korvane_tools.common.bounds import throughput_cap
from korvane_tools.common.tally import Tally
from korvane_tools.parts import cycles, limits
from korvane_tools.show import limits as shown


def limit_runs():
    return cycles.by_pass(load("limits_16k.json")["passes"])


def table():
    runs = limit_runs()
    found = cycles.limits_of(runs)
    return cycles.kernel_rows(runs, found), found


def test_the_adders_limits_are_the_medians_of_the_passes():
    found = cycles.limits_of(limit_runs())
    assert set(found) == {"scalar", "sse", "avx"}
    assert found["scalar"][1] is None, "no throughput of the scalar add is timed"
    latency, throughput = found["avx"]
    assert 2.5 < latency < 3.5 and 1.5 < throughput < 2.5


def test_a_saved_avx512_run_gives_its_limits_ladder_cap_and_clock():
    # Saved from korvane_limits on a Zen 5 host (AVX-512, a 2-cycle adder):
    # the 512-bit rungs are a ladder of their own, of 16 lanes, held
    # against 16 x T, on the same clock as the AVX ladder.
    runs = cycles.by_pass(load("limits_16k_avx512.json")["passes"])
    found = cycles.limits_of(runs)
    assert set(found) == {"scalar", "sse", "avx", "avx512"}
    latency, throughput = found["avx512"]
    assert 1.8 < latency < 2.2 and 1.5 < throughput < 2.2
    rows = cycles.kernel_rows(runs, found)
    ladder = [r for r in rows if r["ladder"] and r["isa"] == "avx512"]
    assert [r["accumulators"] for r in ladder] == [1, 2, 3, 4, 6, 8, 12, 16]
    assert {r["lanes"] for r in ladder} == {16}
    top = cycles.best_rung(rows, "avx512")
    assert top["bound"] == pytest.approx(16 * throughput)
    # Wider vectors: the best 512-bit rung beyond what any AVX one can sum.
    assert top["floats_per_cycle"] > throughput_cap(8, found["avx"][1])
    one = next(r for r in ladder if r["accumulators"] == 1)
    assert one["binds"] == "latency" and one["bound"] == pytest.approx(16 / latency)
    wide = cycles.wide_clock(rows)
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
    assert short["figure"].endswith(", over 10 % apart")
    assert "its passes from " in short["figure"]
    # The table names the rows so, within a terminal's width.
    lines = [l for l in shown.row_lines(rows) if "passes over 10 % apart" in l]
    assert len(lines) == sum(r["disturbed"] for r in rows)
    assert all(len(l) <= 100 for l in lines)


@pytest.mark.parametrize(
    "kernel, passes, outcome",
    [
        # The best AVX rung at 85 % of the cap, its passes 80 to 95 %: one
        # pass reached 90 %, the machine moved under the others.
        ("avx_acc/16", (0.85, 0.80, 0.95), "undecided"),
        # Even its best pass short of 90 %: the code's, however far apart.
        ("avx_acc/16", (0.85, 0.70, 0.88), "missed"),
        # korvane_avx at 85 % of its latency bound, one pass at 93 %.
        ("korvane_avx", (0.85, 0.75, 0.93), "undecided"),
        ("korvane_avx", (0.80, 0.70, 0.89), "missed"),
    ],
)
def test_passes_that_lie_apart_leave_a_miss_undecided_only_where_one_reached(
    kernel, passes, outcome
):
    rows, found = table()
    latency, throughput = found["avx"]
    rung = kernel.startswith("avx_acc/")
    for r in rows:
        r["disturbed"] = r["kernel"] == kernel
        # The other rungs far below: the one held is the best.
        if rung and r["ladder"] and r["kernel"] != kernel:
            r["floats_per_cycle"] = r["range"][0] = r["range"][1] = 1.0
        if r["kernel"] == kernel:
            scale = 8 * throughput if r["ladder"] else r["latency_bound"]
            median, low, high = (p * scale for p in passes)
            r["floats_per_cycle"], r["range"] = median, [low, high]
    tally = Tally()
    limits.judge_rows(rows, found, tally)
    (judged,) = [e for e in tally.entries if e["outcome"] != "met"]
    assert judged["outcome"] == outcome
    # Why, in the passes' own figures.
    passes = f"its passes from {passes[1]:.1%} to {passes[2]:.1%}"
    assert judged["figure"].endswith(
        f"{passes}, over 10 % apart"
        if outcome == "undecided"
        else f"even the best of {passes} short"
    )


def test_a_benchmark_whose_clock_could_not_be_measured_has_no_per_cycle_figure():
    # Saved under qemu-user, which runs the integer chain at its host's pace
    # but computes floats in software: korvane_bench left out every
    # per-cycle counter and said how many threads could not measure.
    emulated = cycles.by_pass([load("emulated.json")])
    _, found = table()
    rows = {r["kernel"]: r for r in cycles.kernel_rows(emulated, found)}
    base = rows["korvane_base"]
    assert base["floats_per_cycle"] is None and base["share"] is None
    assert base["clock_failed_threads"] == 1
    assert (
        cycles.figure(emulated["korvane_base/65536/real_time/threads:2"], "core_mhz")
        is None
    )
    tally = Tally()
    limits.judge_rows(list(rows.values()), found, tally)
    (base,) = [e for e in tally.entries if e["what"].startswith("korvane_base")]
    assert base["outcome"] == "undecided"
    assert base["figure"] == "no per-cycle figure (no clock measured)"
    assert (
        "(no clock measured: no per-cycle figure)"
        in shown.row_lines(list(rows.values()))[1]
    )


def test_a_kernel_whose_clock_failed_on_a_thread_in_any_pass_says_so():
    runs = cycles.by_pass(load("limits_16k.json")["passes"])
    _, found = table()
    name = "korvane_avx"
    for i, failed in enumerate((0, 2, 0)):
        runs[name][i] = dict(runs[name][i], clock_failed_threads=failed)
    (row,) = [r for r in cycles.kernel_rows(runs, found) if r["kernel"] == name]
    assert row["clock_failed_threads"] == 2, "the most of any pass"
