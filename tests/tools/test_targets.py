"""A figure against its target, and the run's verdict and exit status."""

import pytest

from korvane_tools.targets import DISTURBED, OK, SHORT, Tally, outcome, verdict

# share | floor | spread | outcome
OUTCOMES = [
    # At least 95 % of likwid-bench.
    (0.95, 0.95, None, OK),
    (0.9499, 0.95, None, SHORT),
    (1.08, 0.95, None, OK),
    (0.91, 0.95, None, SHORT),
    (0.89, 0.95, None, DISTURBED),
    (1.12, 0.95, None, DISTURBED),
    # Within 5 % of korvane.
    (1.05, None, 0.05, OK),
    (0.95, None, 0.05, OK),
    (1.0501, None, 0.05, SHORT),
    (0.9499, None, 0.05, SHORT),
    (1.1001, None, 0.05, DISTURBED),
]


@pytest.mark.parametrize("share, floor, spread, expected", OUTCOMES)
def test_a_share_against_its_target(share, floor, spread, expected):
    assert outcome(share, floor, spread) == expected


def test_a_tally_files_each_figure_under_its_outcome():
    tally = Tally()
    assert tally.judge("L2", 1.00, 0.95) == OK
    assert tally.judge("L3", 0.93, 0.95) == SHORT
    assert tally.judge("memory", 0.80, 0.95) == DISTURBED
    assert tally.judge("shared", 1.00, 0.95, shared=True) == DISTURBED
    assert tally.missed == ["L3"]
    assert tally.disturbed == ["memory", "shared"]


@pytest.mark.parametrize(
    "missed, disturbed, quick, status, last",
    [
        ([], [], False, 0, "targets met: all of them"),
        (["L3: 93.0% of likwid-bench"], [], False, 1, "targets missed: L3: 93.0%"),
        ([], ["memory"], False, 1, "disturbed, so not judged"),
        (["L3"], ["memory"], True, 0, "targets: not checked (--quick)"),
    ],
)
def test_the_verdict_is_the_exit_status(capsys, missed, disturbed, quick, status, last):
    assert verdict(missed, disturbed, "all of them", quick) == status
    lines = capsys.readouterr().out.splitlines()
    assert any(line.startswith(last) for line in lines)
    if status:
        assert not any(line.startswith("targets met") for line in lines)
