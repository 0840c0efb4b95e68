"""A pair's lines as the console shows them, from its JSON."""

import random

import pytest

from korvane_tools.common import judge
from korvane_tools.measure import sides
from korvane_tools.show import pairs


@pytest.mark.parametrize("shared, said", [(1, "1 round run again"), (2, "2 rounds")])
def test_a_pairs_lines_say_its_rounds_run_again_and_stay_short(shared, said):
    def side(figure, shared=0):
        queue = [judge.Sample(figure, True)] * shared + [judge.Sample(figure)] * 30
        return lambda: queue.pop(0)

    found = judge.judge(
        {
            sides.SYSTEM: side(1222.5e9, shared),
            sides.HUGE: side(1173.5e9),
            sides.LIKWID: side(1527.0e9),
        },
        sides.pair_ratios(),
        random.Random(1),
    )
    lines = pairs.lines(
        "L2", sides.Pair("L2", 6 << 20, "k", "sum_sp_avx", found, 1299.2e9).json()
    )
    assert said in lines[-1]
    assert all(len(line) <= 100 for line in lines), lines
