"""Where a long run is: the step, the count and the time left."""

import io

import pytest

from korvane_tools import progress
from korvane_tools.judge import Judgement


class Terminal(io.StringIO):
    def isatty(self):
        return True

    def last(self):
        return self.getvalue().rsplit("\r", 1)[-1].replace("\x1b[K", "")


@pytest.fixture
def clock(monkeypatch):
    now = [100.0]
    monkeypatch.setattr(progress.time, "monotonic", lambda: now[0])
    return now


def test_the_time_left_is_the_time_per_step_so_far_times_the_steps_left(clock):
    shown = Terminal()
    p = progress.Progress("korvane_sweep", shown)
    p.phase("measuring", 10)
    for _ in range(4):
        clock[0] += 3.0
        p.step()
    # Four steps in 12 s: six left take 18 s, not the 30 of all ten.
    assert shown.last() == "korvane_sweep: measuring: step 4 of 10, about 18 s left"


def test_rounds_that_go_on_grow_the_count_so_it_never_stands_at_its_end(clock):
    shown = Terminal()
    p = progress.Progress("korvane_scaling", shown)
    p.phase("pairs", 6)
    found = Judgement({"a": None, "b": None}, {}, seed=1)
    for rounds in range(1, 9):
        clock[0] += 2.0
        found.orders.append(["a", "b"])
        p.round(found)
        assert f"step {rounds} of {max(6, rounds + 1)}," in shown.last()
    found.shared += 1
    p.round(found)
    assert "step 9 of 10, about 2 s left" in shown.last()


@pytest.mark.parametrize(
    "seconds, said",
    [(40, "40 s"), (59.6, "1 min"), (150, "3 min"), (3900, "1 h 05 min")],
)
def test_a_time_is_said_as_people_say_it(seconds, said):
    assert progress.duration(seconds) == said
