"""Measuring again what lies far off."""

import pytest

from korvane_tools.remeasure import REMEASURES, far_off, remark, settle


@pytest.mark.parametrize(
    "share, off",
    [(0.90, False), (0.8999, True), (1.10, False), (1.1001, True), (1.0, False)],
)
def test_far_off_lies_beyond_ten_percent(share, off):
    assert far_off(share) is off


def settle_with(first, later):
    """settle over figures {key: share}, where measuring a key again gives
    the next of later[key]; returns its result and the keys asked for."""
    asked = []
    queues = {k: list(v) for k, v in later.items()}

    def measure(keys):
        asked.append(list(keys))
        return {k: queues[k].pop(0) for k in keys}

    result = settle(measure, first, lambda _, f: far_off(f), say=lambda _: None)
    return result, asked


def test_only_the_far_off_keys_are_measured_again_until_they_settle():
    (figures, times, disturbed), asked = settle_with(
        {"L2": 1.0, "L3": 0.5, "memory": 1.3}, {"L3": [0.6, 0.98], "memory": [1.02]}
    )
    assert asked == [["L3", "memory"], ["L3"]]
    assert figures == {"L2": 1.0, "L3": 0.98, "memory": 1.02}
    assert times == {"L2": 0, "L3": 2, "memory": 1}
    assert disturbed == []


def test_a_key_that_stays_far_off_is_disturbed_after_three_more_tries():
    (figures, times, disturbed), asked = settle_with(
        {"L2": 0.5}, {"L2": [0.5] * REMEASURES}
    )
    assert len(asked) == REMEASURES == 3
    assert times == {"L2": 3}
    assert disturbed == ["L2"]


def test_nothing_far_off_measures_nothing_again():
    (_, times, disturbed), asked = settle_with({"a": 1.0, "b": 0.95}, {})
    assert asked == [] and disturbed == [] and times == {"a": 0, "b": 0}


@pytest.mark.parametrize(
    "times, disturbed, note",
    [
        (0, False, ""),
        (2, False, "  re-measured 2x"),
        (3, True, "  disturbed (far off, measured again 3x)"),
    ],
)
def test_each_figure_says_how_often_it_was_measured_again(times, disturbed, note):
    assert remark(times, disturbed) == note
