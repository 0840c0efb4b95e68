"""Where a long run is: the step, the count and the time left, of a phase
and of the whole run."""

import io

import re

import pytest

from korvane_tools.common import progress
from korvane_tools.common.progress import FULL, QUICK, Progress


class Terminal(io.StringIO):
    def isatty(self):
        return True

    def last(self):
        return self.getvalue().rsplit("\r", 1)[-1].replace("\x1b[K", "")


class Clock:
    def __init__(self):
        self.now = 100.0

    def __call__(self):
        return self.now


def terminal(name="korvane_sweep", columns=200):
    shown, clock = Terminal(), Clock()
    return Progress(name, shown, clock, lambda: columns), shown, clock


def test_the_time_left_is_the_time_per_step_so_far_times_the_steps_left():
    p, shown, clock = terminal()
    p.phase("measuring", 10)
    for _ in range(4):
        clock.now += 3.0
        p.step()
    # Four steps in 12 s: six left take 18 s, not the 30 of all ten.
    assert shown.last() == "korvane_sweep: measuring: step 4 of 10, about 18 s left"


def test_rounds_that_go_on_grow_the_count_so_it_never_stands_at_its_end():
    p, shown, clock = terminal()
    p.phase("pairs", 6, "round: pair")
    for rounds in range(1, 9):
        p.round()
        assert f"step {rounds} of {max(6, rounds + 1)}" in shown.last()


def test_the_whole_run_counts_every_step_and_grows_with_the_rounds():
    p, shown, clock = terminal("korvane_report")
    plan = [("sweep point", 100), ("round: pair", 9), ("round: pair", 9)]
    p.plan(plan)
    assert progress.planned_seconds(plan) == pytest.approx(
        100 * FULL["sweep point"] + 18 * FULL["round: pair"]
    )
    p.phase("points", 100, "sweep point")
    for _ in range(100):
        clock.now += 0.45
        p.step()
    assert "in all 100 of 118, about" in shown.last()
    # The first pair takes twelve rounds: three more than planned.
    p.phase("L2", 9, "round: pair")
    for _ in range(12):
        clock.now += FULL["round: pair"]
        p.round()
    assert "in all 112 of 122" in shown.last(), "one more may follow"
    p.phase("L3", 9, "round: pair")
    assert p.total_steps == 121
    # The last takes six: the run ends at its last step.
    for _ in range(6):
        clock.now += FULL["round: pair"]
        p.round()
    p.end()
    assert p.total_steps == p.all_steps == 118
    assert p.left() == pytest.approx(0, abs=1e-9)


def test_the_time_left_follows_the_pace_the_run_keeps():
    p, shown, clock = terminal("korvane_report")
    p.plan([("sweep point", 400)])
    p.phase("points", 400, "sweep point")
    for _ in range(200):
        clock.now += 0.9  # twice as long as planned
        p.step()
    # 90 s of plan left, at twice the pace: 3 min, not the planned 90 s.
    assert shown.last().endswith("in all 200 of 400, about 3 min left")


@pytest.mark.parametrize(
    "seconds, said",
    [(40, "40 s"), (59.6, "1 min"), (150, "3 min"), (3900, "1 h 05 min")],
)
def test_a_time_is_said_as_people_say_it(seconds, said):
    assert progress.duration(seconds) == said


@pytest.mark.parametrize("columns", [80, 60, 40])
def test_the_line_never_fills_the_terminal_whatever_its_width(columns):
    # As wide as the terminal or wider, each redraw would wrap and leave a
    # line behind.
    p, shown, clock = terminal("korvane_report", columns)
    p.plan([("sweep point", 63), ("round: pair", 54)])
    p.heading = "sweep: "
    p.phase("korvane_avx_4loop against likwid-bench in memory", 63, "sweep point")
    for _ in range(63):
        clock.now += 0.4
        p.step()
        line = shown.last()
        # Room for the "^C" a terminal echoes after the line on an
        # interrupt, which would wrap it too.
        assert len(line) <= columns - 3, line
    # What changes, the time left above all, stays whole; the counts give
    # way before the phase's title is cut to less than its first words,
    # and only on a narrow terminal does the title go.
    assert re.search(
        {
            80: r"korvane_avx_4[^:;]*\.\.\.: in all 63 of 117, about \d+ min left$",
            60: r"korvane_avx_4[^:;]*\.\.\.: about \d+ min left$",
            40: r"^korvane_report: [^:;,]*\.\.\.: about \d+ min left$",
        }[columns],
        line,
    ), line
    assert line.startswith("korvane_report: ")


def test_a_quick_run_is_planned_at_what_quick_steps_take():
    plan = [("sweep point", 63), ("picture", 1)]
    quick = progress.planned_seconds(plan, "quick")
    assert quick == pytest.approx(63 * QUICK["sweep point"] + QUICK["picture"])
    assert quick < progress.planned_seconds(plan) / 5
    p, shown, clock = terminal()
    p.plan(plan, "quick")
    p.phase("points", 63, "sweep point")
    for _ in range(63):
        clock.now += QUICK["sweep point"]
        p.step()
    p.phase("picture", 1, "picture")
    clock.now += QUICK["picture"]
    p.step()
    # The countdown ends with the run.
    assert shown.last().endswith("in all 64 of 64, about 0 s left")
