"""The targets a run judged, and its verdict and exit status."""

import pytest

from korvane_tools.judge import MET, MISSED, UNDECIDED, AtLeast, Judged, Ratio
from korvane_tools.targets import Tally


def judged(ratios, target=0.95):
    return Judged(Ratio("ours", "theirs", AtLeast(target)), ratios)


def test_a_tally_files_each_target_under_its_outcome():
    tally = Tally()
    assert tally.add("L2", judged([1.0] * 6), "likwid-bench") == MET
    assert tally.add("L3", judged([0.9] * 6), "likwid-bench") == MISSED
    assert tally.add("memory", judged([0.93, 0.97] * 3), "likwid-bench") == UNDECIDED
    assert [e["outcome"] for e in tally.entries] == [MET, MISSED, UNDECIDED]
    assert tally.missed == ["L3: 90.0 % [90.0, 90.0] of likwid-bench, 6 rounds"]
    assert tally.undecided == ["memory: 95.0 % [93.0, 97.0] of likwid-bench, 6 rounds"]
    met = tally.entries[0]
    assert (met["target"], met["figure"]) == (
        "at least 95%",
        "100.0 % [100.0, 100.0] of likwid-bench, 6 rounds",
    )


@pytest.mark.parametrize(
    "ratios, quick, status, last",
    [
        ([[1.0] * 6], False, 0, "targets met: all of them"),
        ([[1.0] * 6, [0.9] * 6], False, 1, "targets missed: b: 90.0 %"),
        ([[0.93, 0.97] * 3], False, 1, "undecided (the interval still straddles"),
        ([[0.9] * 6], True, 0, "targets: not checked (--quick)"),
    ],
)
def test_the_verdict_is_the_exit_status(capsys, ratios, quick, status, last):
    tally = Tally()
    for name, r in zip("ab", ratios):
        tally.add(name, judged(r), "likwid-bench")
    assert tally.verdict("all of them", quick) == status
    lines = capsys.readouterr().out.splitlines()
    assert any(line.startswith(last) for line in lines), lines
    if status:
        assert not any(line.startswith("targets met") for line in lines)
