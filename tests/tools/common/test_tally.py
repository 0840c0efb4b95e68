"""The targets a run judged, and its verdict and exit status."""

import pytest

from korvane_tools.common.judge import MET, MISSED, UNDECIDED, AtLeast, Judged, Ratio
from korvane_tools.common.tally import Tally, status_of
from korvane_tools.show.verdict import verdict_lines


def judged(ratios, target=0.95):
    return Judged(Ratio("ours", "theirs", AtLeast(target)), ratios)


def test_a_tally_files_each_target_under_its_outcome():
    tally = Tally()
    assert tally.add("L2", judged([1.0] * 6), "likwid-bench") == MET
    assert tally.add("L3", judged([0.9] * 6), "likwid-bench") == MISSED
    assert tally.add("memory", judged([0.93, 0.97] * 3), "likwid-bench") == UNDECIDED
    assert [e["outcome"] for e in tally.entries] == [MET, MISSED, UNDECIDED]
    assert tally.missed == ["L3: 90.0 % [90.0, 90.0] of likwid-bench, 6 rounds"]
    # Undecided with its cause in figures: the ratios' spread, whose median
    # lies on the target itself.
    assert tally.undecided == [
        "memory: 95.0 % [93.0, 97.0] of likwid-bench, 6 rounds; their ratios 4 %: "
        "its median lies on the target"
    ]
    met = tally.entries[0]
    assert (met["target"], met["figure"]) == (
        "at least 95%",
        "100.0 % [100.0, 100.0] of likwid-bench, 6 rounds",
    )


ADVICE = {"missed": "look at the rows", "undecided": "run again (--cpu N)"}


@pytest.mark.parametrize(
    "ratios, quick, status, said",
    [
        (
            [[1.0] * 6, [0.97] * 6],
            False,
            0,
            [
                "pairs: met, all 2 targets; the closest: b: 97.0 % [97.0, 97.0] of "
                "likwid-bench, 6 rounds (target at least 95%)",
                "exit status 0: every target met",
            ],
        ),
        (
            [[1.0] * 6, [0.9] * 6, [0.93, 0.97] * 3],
            False,
            1,
            [
                "pairs: missed, 1 of 3 targets; the worst: b: 90.0 % [90.0, 90.0] of "
                "likwid-bench, 6 rounds (target at least 95%)",
                "exit status 1: a target missed (the interval wholly short of it) and a "
                "target undecided",
                "next: look at the rows next: run again (--cpu N)",
            ],
        ),
        (
            [[1.0] * 6, [0.93, 0.97] * 3],
            False,
            1,
            [
                "pairs: undecided, 1 of 2 targets; the worst: b: 95.0 % [93.0, 97.0] of "
                "likwid-bench, 6 rounds",
                "exit status 1: a target undecided",
                "next: run again (--cpu N)",
            ],
        ),
        (
            [[0.9] * 6],
            True,
            0,
            [
                "pairs: targets not checked (--quick: it shows that the run works)",
                "exit status 0: the run is complete",
            ],
        ),
    ],
)
def test_the_verdict_closes_the_run_with_each_part_its_status_and_the_next_step(
    ratios, quick, status, said
):
    tally = Tally()
    tally.group = "pairs"
    for name, r in zip("abc", ratios):
        tally.add(name, judged(r), "likwid-bench")
    lines = verdict_lines("korvane_sweep", tally.groups(), quick, ADVICE)
    assert lines[0] == "verdict of korvane_sweep:"
    assert all(len(line) <= 100 for line in lines)
    text = " ".join(line.strip() for line in lines[1:])
    for phrase in said:
        assert phrase in text
    if not status:
        assert "next:" not in text
    assert status_of(tally.entries, quick) == status


def test_the_verdict_has_one_line_per_part_and_omits_none():
    groups = [
        ("sweep", [entry("a", MET, 0.02)]),
        ("scaling", [entry("b", MET, 0.05), entry("c", UNDECIDED, -0.01)]),
        ("limits", [entry("d", MISSED, -0.2), entry("e", MISSED, -0.3)]),
    ]
    lines = verdict_lines("korvane_report", groups)
    parts = [line.split(":")[0].strip() for line in lines[1:4]]
    assert parts == ["sweep", "scaling", "limits"]
    assert "limits: missed, all 2 targets; the worst: e:" in lines[3]
    assert "scaling: undecided, 1 of 2 targets; the worst: c:" in lines[2]


def entry(what, outcome, margin):
    return {
        "group": "",
        "what": what,
        "target": "at least 95%",
        "figure": "f",
        "outcome": outcome,
        "margin": margin,
        "detail": None,
    }


def test_a_saved_runs_verdict_keeps_every_part_whole_and_no_exit_status():
    # A long worst figure wraps: its last piece must stay, and the saved
    # run's exit status must not read as the comparing command's.
    long = entry("memory 256 MiB: 90.1 % [86.1, 100.1] of likwid-bench", UNDECIDED, -1)
    long["figure"] = "25 rounds; likwid-bench's own rate moved 71% over the rounds"
    groups = [("sweep", [entry("a", MET, 0.02)]), ("limits", [long])]
    lines = verdict_lines("korvane_report in A", groups, status=False)
    assert "moved 71% over the rounds" in " ".join(lines)
    assert not any("exit status" in line for line in lines)
    assert [line.split(":")[0].strip() for line in lines[1:2]] == ["sweep"]
    full = verdict_lines("korvane_report in A", groups)
    assert full[: len(lines)] == lines


@pytest.mark.parametrize(
    "groups, said",
    [
        # A report: each part its line.
        (
            [("sweep", []), ("scaling", []), ("limits", [])],
            [
                f"  {part}: targets not checked (--quick: it shows that the run works)"
                for part in ("sweep", "scaling", "limits")
            ],
        ),
        # A command of one part.
        ([], ["  targets: not checked (--quick: it shows that the run works)"]),
    ],
)
def test_a_quick_verdict_says_each_part_unchecked_and_the_run_that_checks(groups, said):
    advice = dict(ADVICE, quick="korvane_report OUT checks them (about 25 min here)")
    lines = verdict_lines("korvane_report", groups, True, advice)
    assert lines == ["verdict of korvane_report:"] + said + [
        "  exit status 0: the run is complete",
        "  next: korvane_report OUT checks them (about 25 min here)",
    ]
    # A saved run's verdict, shown beside another's, ends with its parts.
    assert (
        verdict_lines("korvane_report", groups, True, advice, status=False)
        == ["verdict of korvane_report:"] + said
    )


def sides(ours, theirs, name="korvane_bench"):
    """A judged ratio of two sides' figures in the same rounds."""
    return Judged(
        Ratio(name, "likwid-bench", AtLeast(0.95)),
        [a / b for a, b in zip(ours, theirs)],
        {"likwid-bench": theirs, name: ours},
    )


@pytest.mark.parametrize(
    "ours, theirs, outcome, cause, name",
    [
        # likwid-bench's own rate moves by a fifth from round to round,
        # korvane_bench's hardly: the spread is likwid-bench's, not the
        # ratio's alone, and it would take more rounds to decide.
        (
            [98, 99, 97, 98, 100, 96, 98, 99, 97, 98, 99, 97] * 2 + [98],
            [80, 120, 95, 105, 130, 90, 100, 110, 85, 98, 115, 92] * 2 + [100],
            UNDECIDED,
            "likwid-bench's own rounds spread 22 %, korvane_bench's 2 %, their "
            "ratios 18 %: about",
            "korvane_bench",
        ),
        # Met, but with an interval the host made wide.
        (
            [100, 130, 115, 125, 110, 140, 120, 135],
            [100, 100, 100, 100, 100, 100, 100, 100],
            MET,
            "its interval 40 points wide, the host's: likwid-bench's own rounds "
            "spread 0 %, korvane_bench's 18 %",
            "korvane_bench",
        ),
        # A side named in the plural.
        (
            [100, 130, 115, 125, 110, 140, 120, 135],
            [100, 100, 100, 100, 100, 100, 100, 100],
            MET,
            "its interval 40 points wide, the host's: likwid-bench's own rounds "
            "spread 0 %, huge pages' 18 %",
            "huge pages",
        ),
    ],
)
def test_an_undecided_or_wide_verdict_says_why_in_each_sides_figures(
    ours, theirs, outcome, cause, name
):
    found = sides(ours, theirs, name)
    assert found.outcome == outcome
    assert found.cause().startswith(cause)
    tally = Tally()
    tally.group = "pairs"
    tally.add("memory", found, "likwid-bench")
    lines = verdict_lines("korvane_scaling", tally.groups(), status=False)
    text = " ".join(line.strip() for line in lines)
    assert cause.split(",")[0] in text, "the verdict's line keeps the cause"


ROUNDS_ADVICE = {
    "undecided": "run when the machine is quieter",
    "rounds": "about {rounds} rounds decide it: korvane_scaling OUT --rounds {rounds}",
    "shared": "{busy}: run on the CPUs they leave free: taskset -c {free} "
    "korvane_scaling OUT",
    "cpus": list(range(8)),
}


@pytest.mark.parametrize(
    "detail, steps",
    [
        # Its spread would decide in 120 rounds: the command that runs them.
        (
            {"rounds": 25, "rounds_needed": 120},
            [
                "about 120 rounds decide it: korvane_scaling OUT --rounds 120",
                "run when the machine is quieter",
            ],
        ),
        # Beyond any count worth running: a quieter machine only.
        ({"rounds": 25, "rounds_needed": 900}, ["run when the machine is quieter"]),
        # Every round shared: the CPUs other programs kept busy, and the
        # others to run on.
        (
            {"rounds": 0, "busy": {"3": 0.95, "5": 1.0}},
            [
                "CPU 5 100 %, CPU 3 95 % busy with other programs: run on the CPUs "
                "they leave free: taskset -c 0-2,4,6-7 korvane_scaling OUT",
                "run when the machine is quieter",
            ],
        ),
    ],
)
def test_an_undecided_verdict_names_the_next_step_the_command_takes(detail, steps):
    entry = {
        "group": "pairs",
        "what": "memory 2 GiB",
        "target": "at least 95%",
        "figure": "…",
        "outcome": UNDECIDED,
        "margin": -0.01,
        "detail": detail,
    }
    lines = verdict_lines("korvane_scaling", [("pairs", [entry])], False, ROUNDS_ADVICE)
    said = " ".join(line.strip() for line in lines).split("next: ")[1:]
    assert [s.strip() for s in said] == steps
