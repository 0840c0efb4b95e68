"""The fleet's statistics (common/fleet.py) on seeded simulated fleets whose
nodes spread as six healthy nodes recorded here did (fixtures/fleet_nodes.json:
each judged figure's node-to-node spread, and each node's own interval),
resampled with a seed; and the faults that would name the wrong node: the
fleet's mean for its median, nodes of two processors held together, a
node's interval ignored."""

import json
import random
import statistics

import pytest

from conftest import fixture_path, load
from korvane_tools.common import fleet

with open(fixture_path("fleet_nodes.json")) as f:
    RECORDED = json.load(f)["figures"]
FLEETS = 200
# The figure a slow node is slow in: one core's, in the core's own cycles.
ONE_CORE = "ladder/avx"


def bandwidth(levels):
    """How far a drawn node's level is moved from the recorded one it was
    drawn from (Silverman's rule): six recorded nodes stand for a fleet's
    many, which are not six levels repeated."""
    return 1.06 * statistics.stdev(levels) * len(levels) ** -0.2


BANDWIDTHS = {name: bandwidth(r["nodes"]) for name, r in RECORDED.items()}


def node(rng, slow=None, factor=0.90):
    """A simulated node: each recorded figure at a healthy node's level (one
    of the recorded nodes', drawn and moved by bandwidth), with a recorded
    node's own interval around it; slow: the figure it runs factor as fast
    in."""
    found = {}
    for name, recorded in RECORDED.items():
        levels = recorded["nodes"]
        level = rng.choice(levels) + rng.gauss(0, BANDWIDTHS[name])
        value = level * (factor if name == slow else 1.0)
        low, high = rng.choice(recorded["ranges"])
        figure = fleet.Figure([value], "unit")
        figure.low, figure.high = value * low, value * high
        found[name] = figure
    return found


def named(nodes, threshold=fleet.THRESHOLD):
    """The nodes a fleet names slow."""
    _, _, held = fleet.judged(nodes, threshold)
    return {n for n, figures in held.items() if fleet.state(figures) == fleet.SLOW}


def fleets(size, slow, seed=1):
    """FLEETS seeded fleets of size nodes, the first slow of them slow in
    ONE_CORE: (the nodes named, the slow ones) of each."""
    rng = random.Random(seed)
    for _ in range(FLEETS):
        nodes = {
            f"n{i}": node(rng, ONE_CORE if i < slow else None) for i in range(size)
        }
        yield named(nodes), {f"n{i}" for i in range(slow)}


@pytest.mark.parametrize(
    "size, slow, all_named, none_wrong",
    [
        # Healthy fleets: no node named in 95 % of fleets or more, the
        # threshold held by the fleet as a whole.
        (200, 0, None, 0.95),
        (8, 0, None, 0.95),
        (2, 0, None, 0.95),
        # One node 10 % slow in a one-core figure: named in 95 % or more.
        (200, 1, 0.95, 0.95),
        (8, 1, 0.95, 0.95),
        # Five of 200: the fleet's median still names all five.
        (200, 5, 0.95, 0.95),
        # Two nodes: no telling which is the fleet's own, and none named.
        (2, 1, None, 1.0),
    ],
)
def test_a_simulated_fleet_names_its_slow_nodes_and_no_other(
    size, slow, all_named, none_wrong
):
    found = list(fleets(size, slow))
    if all_named is not None:
        right = sum(slow_ones <= seen for seen, slow_ones in found) / FLEETS
        assert right >= all_named, f"all {slow} named in {right:.1%} of fleets"
    clean = sum(not (seen - slow_ones) for seen, slow_ones in found) / FLEETS
    assert clean >= none_wrong, f"no healthy node named in {clean:.1%} of fleets"


def healthy(value, low, high, unit="floats/cycle"):
    figure = fleet.Figure([value], unit)
    figure.low, figure.high = low, high
    return {ONE_CORE: figure}


def test_a_node_is_held_against_the_fleets_median_not_its_mean():
    # Three of eight nodes at half speed: the mean would sink to 81 % and
    # call the healthy ones fast, and the slow ones' ratio 62 %.
    nodes = {f"n{i}": healthy(10.0, 9.95, 10.05) for i in range(5)}
    nodes.update({f"s{i}": healthy(5.0, 4.97, 5.03) for i in range(3)})
    medians, _, held = fleet.judged(nodes)
    assert medians[ONE_CORE] == 10.0
    states = {n: fleet.state(h) for n, h in held.items()}
    assert {n for n, s in states.items() if s == fleet.SLOW} == {"s0", "s1", "s2"}
    assert {s for n, s in states.items() if n.startswith("n")} == {fleet.WITHIN}
    assert held["s0"][ONE_CORE]["ratio"] == pytest.approx(0.5)


def test_a_noisy_figure_is_not_named_slow_on_its_median():
    # Its median 94 % of the fleet's, but its own passes 85 to 102 %.
    nodes = {f"n{i}": healthy(10.0, 9.98, 10.02) for i in range(7)}
    nodes["noisy"] = healthy(9.4, 8.5, 10.2)
    _, _, held = fleet.judged(nodes)
    assert held["noisy"][ONE_CORE]["verdict"] == fleet.NOISY
    assert fleet.state(held["noisy"]) != fleet.SLOW


def report(processor, rate, avx512="usable"):
    """A saved report, as korvane_fleet reads it: its machine, korvane's
    kernels and a limits table with one AVX rung."""
    data = load("quick_report/report.json")
    data["machine"]["processor"] = processor
    data["detect"]["avx512 (korvane-bench only)"] = f"{avx512}: as said"
    for row in data["parts"]["limits"]["kernels"]:
        if row["ladder"]:
            row["floats_per_cycle"] = rate
            row["range"] = [rate * 0.998, rate * 1.002]
    return data


def test_nodes_of_two_processors_are_held_apart():
    # Four nodes of a wider processor and four of a narrower one: held
    # together, the narrower would be slow against the wider's.
    from korvane_tools import fleet as command

    nodes = {f"wide{i}": report("AMD EPYC", 28.0) for i in range(4)}
    nodes.update(
        {f"narrow{i}": report("Intel Xeon", 14.0, "not usable") for i in range(4)}
    )
    result = command.fleet_result(nodes, fleet.THRESHOLD)
    assert len(result["groups"]) == 2
    states = {
        n: held["state"] for g in result["groups"] for n, held in g["nodes"].items()
    }
    assert fleet.SLOW not in states.values(), states
