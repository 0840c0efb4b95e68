"""The judge: rounds in random order, the median of their ratios with its
interval, the three outcomes; fed scripted figures where a fault shows in
one round, and a simulated drifting host (drift.py) for how often a
verdict comes out right."""

import random
import statistics

import pytest

from drift import Host
from fitted import HOSTS as HOSTS_RECORDED
from fitted import Fitted
from korvane_tools.common import judge, search
from korvane_tools.common.exits import BenchmarkError
from korvane_tools.common.judge import MET, MISSED, UNDECIDED, AtLeast, Ratio
from korvane_tools.common.judge import Sample, Within

# n | ranks of the 95 % interval of the median, as the tables of the sign
# test give them
RANKS = [
    (5, None),
    (6, (1, 6)),
    (8, (1, 8)),
    (9, (2, 8)),
    (11, (2, 10)),
    (12, (3, 10)),
    (15, (4, 12)),
    (17, (5, 13)),
    (20, (6, 15)),
    (25, (8, 18)),
]


@pytest.mark.parametrize("n, ranks", RANKS)
def test_the_interval_is_bounded_by_the_sign_tests_order_statistics(n, ranks):
    assert judge.ranks(n) == ranks
    if ranks:
        assert judge.coverage(n) >= 0.95


def scripted(figures):
    """A side that returns figures[0], figures[1], ... in turn; a figure
    given as ("shared", x) is a run that shared its CPUs."""
    queue = list(figures)

    def measure():
        f = queue.pop(0)
        return Sample(f[1], shared=True) if isinstance(f, tuple) else Sample(f)

    return measure


def run(ours, theirs, rule=AtLeast(0.95), seed=1):
    return judge.judge(
        {"ours": scripted(ours), "theirs": scripted(theirs)},
        {"share": Ratio("ours", "theirs", rule)},
        random.Random(seed),
    )


def test_the_figure_is_the_median_of_the_rounds_ratios_not_the_ratio_of_medians():
    # The host sped up by a fifth after three rounds. Each round against its
    # own other side: 0.95, 1.0, 1.05, 0.917, 0.958, 1.0, so 0.979 in the
    # median; the two sides' medians apart would say 107.5 / 110 = 0.977.
    ours = [95, 100, 105, 110, 115, 120]
    theirs = [100, 100, 100, 120, 120, 120]
    found = run(ours, theirs, Within(0.90, 1.10))["share"]
    assert found.rounds == 6
    assert found.median == pytest.approx((115 / 120 + 1.0) / 2, rel=1e-9)
    assert (found.low, found.high) == (pytest.approx(110 / 120), pytest.approx(1.05))
    assert found.outcome == MET


def test_a_round_in_which_a_side_shared_its_cpus_is_run_again_not_counted():
    ours = [100, ("shared", 40), 100, 100, 100, 100, 100, 100]
    theirs = [100, 100, ("shared", 300), 100, 100, 100, 100, 100]
    found = run(ours, theirs)
    assert found.shared == 2
    assert found.rounds == 6
    assert found.figures["ours"] == [100] * 6 and found.figures["theirs"] == [100] * 6
    assert found["share"].outcome == MET


def test_rounds_stop_once_the_interval_lies_wholly_on_one_side():
    # Six rounds at 0.98 to 1.0: met at once. Six at 0.91 to 0.93: missed.
    assert run([98, 99, 100, 99, 98, 100], [100] * 6)["share"].rounds == 6
    found = run([91, 92, 93, 92, 91, 93], [100] * 6)["share"]
    assert (found.rounds, found.outcome) == (6, MISSED)


def test_a_share_far_off_is_measured_for_more_rounds_before_it_is_missed():
    found = run([50] * judge.FAR_ROUNDS, [100] * judge.FAR_ROUNDS)["share"]
    assert found.rounds == judge.FAR_ROUNDS
    assert found.outcome == MISSED, "far below its target is a miss, not a moment"


def test_an_interval_that_straddles_the_target_at_the_last_round_is_undecided():
    n = judge.MAX_ROUNDS
    found = run([93, 97] * n, [100] * (2 * n))["share"]
    assert found.rounds == n
    assert found.low < 0.95 <= found.high
    assert found.outcome == UNDECIDED


@pytest.mark.parametrize(
    "rule, ratios, outcome",
    [
        (Within(0.95, 1.05), [0.99, 1.0, 1.01] * 2, MET),
        (Within(0.95, 1.05), [1.06, 1.07, 1.08] * 2, MISSED),
        (Within(0.95, 1.05), [1.04, 1.05, 1.06] * 2, UNDECIDED),
        (AtLeast(0.95), [0.95, 0.97, 0.99] * 2, MET),
        (AtLeast(0.95), [0.90, 0.92, 0.94] * 2, MISSED),
        (AtLeast(0.95), [0.94, 0.96, 0.95] * 2, UNDECIDED),
    ],
)
def test_each_rule_on_its_interval(rule, ratios, outcome):
    low, high = judge.interval(ratios)
    assert rule.final(low, high) == outcome


def test_a_judged_ratio_is_said_as_median_interval_and_rounds():
    found = run([96, 97, 98, 100, 101, 102], [100] * 6)["share"]
    assert (
        found.text("likwid-bench") == "99.0 % [96.0, 102.0] of likwid-bench, 6 rounds"
    )


def test_every_round_runs_each_side_once_in_an_order_drawn_from_its_seed():
    found = run([100] * 6, [100] * 6, seed=7)
    again = run([100] * 6, [100] * 6, seed=7)
    assert found.orders == again.orders
    assert all(sorted(o) == ["ours", "theirs"] for o in found.orders)
    assert {tuple(o) for o in found.orders} == {
        ("ours", "theirs"),
        ("theirs", "ours"),
    }


# ---- On a simulated drifting host ------------------------------------------------

RUNS = 1000
QUIET = {"slow": 0, "fast": 0, "spikes": 0, "noise": 0.001}
# name | host | true share | the right outcome, in at least this share of runs |
# the wrong one, in at most this share
HOSTS = [
    ("drifting", {}, 1.00, MET, 0.95, MISSED, 0.01),
    ("drifting", {}, 0.88, MISSED, 0.95, MET, 0.01),
    ("drifting, ±10 % each second", {"fast": 0.10}, 1.00, MET, 0.90, MISSED, 0.01),
    ("drifting, ±10 % each second", {"fast": 0.10}, 0.88, MISSED, 0.95, MET, 0.01),
    ("drifting, a run in ten shared", {"shared": 0.1}, 1.00, MET, 0.95, MISSED, 0.01),
    ("drifting, a run in ten shared", {"shared": 0.1}, 0.88, MISSED, 0.95, MET, 0.01),
    # The host's rate climbs 1 % a second: the side run second would gain.
    ("a steady climb", dict(QUIET, steady=0.01), 1.00, MET, 0.95, MISSED, 0.01),
    ("a steady climb", dict(QUIET, steady=0.01), 0.88, MISSED, 0.95, MET, 0.01),
]


def simulate(host, true, target=0.95):
    judged = []
    for seed in range(RUNS):
        rng = random.Random(seed)
        h = Host(rng, **host)
        found = judge.judge(
            {"ours": h.side(true * 1e9), "theirs": h.side(1e9)},
            {"share": Ratio("ours", "theirs", AtLeast(target))},
            rng,
        )
        judged.append(found["share"])
    return judged


@pytest.mark.parametrize("name, host, true, right, least, wrong, most", HOSTS)
def test_on_a_drifting_host_the_verdict_holds_from_run_to_run(
    name, host, true, right, least, wrong, most
):
    judged = simulate(host, true)
    share = {o: sum(j.outcome == o for j in judged) / RUNS for o in (MET, MISSED)}
    assert share[right] >= least, f"{name}: {share}"
    assert share[wrong] <= most, f"{name}: {share}"
    covered = sum(j.low <= true <= j.high for j in judged) / RUNS
    assert covered >= 0.93, f"{name}: the interval covers {true} in {covered:.1%}"


# The fitted hosts (fitted.py): rounds recorded here, one host for a
# one-core pair and one for a pair on every core. host | true share |
# the outcome it must not come to (in more than 2 % of runs) | the outcome
# it must come to, where one is asked, and in how many runs
FITTED = [
    ("one core", 1.00, MISSED, MET, 0.95),
    ("one core", 0.97, MISSED, None, None),
    ("one core", 0.93, MET, None, None),
    ("one core", 0.88, MET, None, None),
    ("every core", 1.00, MISSED, None, None),
    ("every core", 0.97, MISSED, None, None),
    ("every core", 0.93, MET, None, None),
    ("every core", 0.88, MET, None, None),
]


def fitted_runs(host, true, target=0.95, runs=RUNS):
    judged = []
    for seed in range(runs):
        rng = random.Random(seed)
        h = Fitted(rng, host, true)
        found = judge.judge(
            {"ours": h.side(0), "theirs": h.side(1)},
            {"share": Ratio("ours", "theirs", AtLeast(target))},
            rng,
        )
        judged.append(found["share"])
    return judged


@pytest.mark.parametrize("host, true, wrong, right, least", FITTED)
def test_on_hosts_fitted_to_this_machine_the_verdict_is_rarely_wrong(
    host, true, wrong, right, least
):
    judged = fitted_runs(host, true)
    share = {o: sum(j.outcome == o for j in judged) / RUNS for o in (MET, MISSED)}
    assert share[wrong] <= 0.02, f"{host}, {true}: {share}"
    if right:
        assert share[right] >= least, f"{host}, {true}: {share}"
    covered = sum(j.low <= true <= j.high for j in judged) / RUNS
    assert covered >= 0.93, f"{host}, {true}: the interval covers it in {covered:.1%}"


@pytest.mark.parametrize("host", ["one core", "every core"])
def test_a_fitted_host_spreads_its_rounds_as_this_machine_did(host):
    # The rounds of the 0.93 rows move from one to the next as the rounds
    # recorded here did, each judgement's about its own median: a host of a
    # few points of noise (drift.py's) would decide them far sooner.
    recorded = []
    for rounds in HOSTS_RECORDED[host]["rounds"]:
        ratios = [a / b for a, b in rounds]
        recorded += [r / statistics.median(ratios) for r in ratios]
    simulated = [r / 0.93 for j in fitted_runs(host, 0.93, runs=200) for r in j.values]
    assert judge.spread(simulated) == pytest.approx(judge.spread(recorded), rel=0.1)
    assert judge.spread(recorded) > 0.04


KiB, MiB, GiB = 1 << 10, 1 << 20, 1 << 30
SIZES = [256 * MiB << i for i in range(7)]  # up to 16 GiB
# GB/s on all threads: falling to the edge of the caches, flat beyond.
CURVES = {
    # As this project's machine: 131 GB/s at 256 MiB, 90 at 512 MiB.
    512 * MiB: {256 * MiB: 131e9},
    # Caches that hold 2 GiB, the last step still 9 % faster for them.
    2 * GiB: {256 * MiB: 131e9, 512 * MiB: 112e9, 1 * GiB: 99e9},
}


def drifting_search(rng, rate):
    """The memory search on the drifting host: each size its own rate."""
    h = Host(rng)
    return search.search(lambda s: h.side(rate[s]), 256 * MiB, SIZES, rng)


def fitted_search(rng, rate):
    """The memory search on the every-core fitted host: each step's two
    sizes one recorded pair's rounds, twice the set at the curve's share of
    the set."""
    step = {}

    def on_start(here, there):
        h = Fitted(rng, "every core", rate[there] / rate[here])
        step.update({here: h.side(1), there: h.side(0)})

    return search.search(lambda s: step[s], 256 * MiB, SIZES, rng, on_start=on_start)


@pytest.mark.parametrize("host", [drifting_search, fitted_search])
@pytest.mark.parametrize("edge", CURVES)
def test_the_memory_search_finds_the_first_flat_size(edge, host):
    found = []
    for seed in range(RUNS):
        rate = {s: 90e9 for s in SIZES} | CURVES[edge]
        size, shown, steps, stopped = host(random.Random(seed), rate)
        assert stopped is None
        found.append((size, shown))
        bytes_ = [s["bytes"] for s in steps]
        assert bytes_ == sorted(set(bytes_)), "each size judged once"
    assert sum(f == (edge, True) for f in found) / RUNS >= 0.95
    assert sum(size < edge for size, _ in found) / RUNS <= 0.01


def test_the_memory_search_stops_where_a_size_cannot_be_had():
    h = Host(random.Random(3))

    def measure(size):
        if size >= 1 * GiB:
            raise BenchmarkError("x/1073741824", "cannot allocate 1073741824 bytes")
        return h.side(131e9 if size == 256 * MiB else 90e9)

    size, shown, steps, stopped = search.search(
        measure, 256 * MiB, SIZES, random.Random(3)
    )
    assert (size, shown) == (512 * MiB, False)
    assert [s["bytes"] for s in steps] == [256 * MiB]
    assert "cannot allocate" in stopped


@pytest.mark.parametrize("n, covers", [(6, 1 - 2 / 64), (9, 1 - 2 * 10 / 512)])
def test_an_intervals_coverage_is_the_binomials_at_its_ranks(n, covers):
    # Six rounds: the lowest and the highest cover the median unless all six
    # lie on one side of it (2 in 64).
    assert judge.coverage(n) == pytest.approx(covers)


def test_rounds_go_on_until_every_ratio_that_stops_them_is_decided():
    # One ratio is met at once; the other straddles its target throughout.
    found = judge.judge(
        {
            "a": scripted([100] * 30),
            "b": scripted([100] * 30),
            "c": scripted([93, 97] * 15),
        },
        {
            "same": Ratio("a", "b", AtLeast(0.95)),
            "close": Ratio("c", "b", AtLeast(0.95)),
        },
        random.Random(1),
    )
    assert found.rounds == judge.MAX_ROUNDS
    assert found["same"].outcome == MET and found["close"].outcome == UNDECIDED


@pytest.mark.parametrize("figure", [50, 150])
def test_a_median_far_off_on_either_side_takes_more_rounds(figure):
    # Half or one and a half times its sides' figure: a moment of another
    # program looks so, above as below.
    found = run([figure] * 30, [100] * 30)["share"]
    assert found.rounds == judge.FAR_ROUNDS


def test_an_undecided_step_of_the_memory_search_doubles_on():
    # 512 MiB against 256: the rounds cannot tell; 1 GiB against 512 MiB:
    # within 5 %. The set is 512 MiB, shown so.
    MiB = 1 << 20
    rates = {256 * MiB: [100] * 30, 512 * MiB: [93, 97] * 15, 1024 * MiB: [97] * 30}

    def measure(size):
        # Each step runs its sizes anew.
        return scripted(rates[size])

    size, found, steps, _ = search.search(measure, 256 * MiB, rates, random.Random(1))
    assert [s["ratios"]["twice"]["outcome"] for s in steps] == [UNDECIDED, MET]
    assert (size, found) == (512 * MiB, True)


def test_a_range_holds_an_interval_by_its_nearer_end():
    # 97 to 102 % within 95 to 105 %: two points from the low end, three
    # from the high one.
    assert Within(0.95, 1.05).margin(0.97, 1.02) == pytest.approx(0.97 / 0.95 - 1)


def shared_throughout(cpu=3, share=0.96):
    return lambda: Sample(100, shared=True, busy={cpu: share})


def test_a_judgement_whose_every_round_shared_says_which_cpus_were_busy():
    found = judge.judge(
        {"ours": shared_throughout(), "theirs": scripted([100] * 30)},
        {"share": Ratio("ours", "theirs", AtLeast(0.95))},
        random.Random(1),
    )
    assert (found.rounds, found.shared) == (0, judge.MAX_SHARED)
    judged = found["share"]
    assert judged.outcome == UNDECIDED
    assert judged.cause() == (
        f"no round counted: all {judge.MAX_SHARED} run again, their CPUs shared "
        "(CPU 3 96 % busy with other programs)"
    )
    assert judged.json()["busy"] == {"3": 0.96}


def test_the_memory_search_stops_where_no_round_could_be_counted():
    # Every round of 512 MiB against 256 shared its CPUs: no evidence that a
    # larger set is memory, so none is tried.
    MiB = 1 << 20
    tried = []

    def measure(size):
        tried.append(size)
        return shared_throughout() if size == 512 * MiB else scripted([100] * 30)

    sizes = {256 * MiB, 512 * MiB, 1024 * MiB, 2048 * MiB}
    size, found, steps, stopped = search.search(
        measure, 256 * MiB, sizes, random.Random(1)
    )
    assert (size, found, len(steps)) == (256 * MiB, False, 1)
    assert 1024 * MiB not in tried
    assert stopped.startswith("no round counted")
