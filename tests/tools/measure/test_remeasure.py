"""Measuring again the points that came out unusable."""

from korvane_tools.measure.remeasure import REMEASURES, settle


def settle_with(first, later):
    """settle over figures {key: figure}, a figure below 1 being off, where
    measuring a key again gives the next of later[key]; returns its result
    and the keys asked for."""
    asked = []
    queues = {k: list(v) for k, v in later.items()}

    def measure(keys):
        asked.append(list(keys))
        return {k: queues[k].pop(0) for k in keys}

    result = settle(measure, first, lambda _, f: f < 1, say=lambda _: None)
    return result, asked


def test_only_the_keys_off_are_measured_again_until_they_settle():
    (figures, times, still), asked = settle_with(
        {"a": 1, "b": 0, "c": 0}, {"b": [0, 1], "c": [1]}
    )
    assert asked == [["b", "c"], ["b"]]
    assert figures == {"a": 1, "b": 1, "c": 1}
    assert times == {"a": 0, "b": 2, "c": 1}
    assert still == []


def test_a_key_that_settles_on_the_last_try_is_not_left_off():
    (figures, times, still), asked = settle_with({"a": 0}, {"a": [0, 0, 1]})
    assert len(asked) == REMEASURES == 3
    assert times == {"a": 3} and figures == {"a": 1}
    assert still == []


def test_a_key_that_stays_off_is_left_off_after_three_more_tries():
    (_, times, still), asked = settle_with({"a": 0}, {"a": [0] * REMEASURES})
    assert len(asked) == REMEASURES
    assert times == {"a": 3} and still == ["a"]


def test_nothing_off_measures_nothing_again():
    (_, times, still), asked = settle_with({"a": 1, "b": 2}, {})
    assert asked == [] and still == [] and times == {"a": 0, "b": 0}
