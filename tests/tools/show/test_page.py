"""What the report page shows of two runs side by side."""

import pytest

from korvane_tools.show import page, summary, tables

GiB = 1 << 30


def scaling(memory, rate):
    """The part of a scaling.json the page's tables read: one kernel on one
    and two threads, in both sets."""
    figure = {"median": rate, "min": rate, "max": rate}
    return {
        "memory_name": "memory set",
        "sizes": {
            "L2": {"1": 262144, "2": 524288},
            "memory": {"1": memory, "2": memory},
        },
        "bytes_per_second": {
            which: {"korvane_avx_4loop": {"1": figure, "2": figure}}
            for which in ("L2", "memory")
        },
    }


@pytest.mark.parametrize(
    "theirs, heading",
    [
        (GiB, "memory set, 1 GiB (GB/s):"),
        (
            GiB // 2,
            "memory set, 1 GiB (GB/s); the other run&#x27;s: memory set, 512 MiB; "
            "different sets in the two runs, ratios marked *:",
        ),
    ],
)
def test_a_compared_memory_table_names_and_marks_the_other_runs_set(theirs, heading):
    html = tables.section_table(
        "scaling", scaling(GiB, 80e9), {"scaling": scaling(theirs, 40e9)}
    )
    assert f"<p>{heading}</p>" in html
    memory = html[html.index("<p>memory set") :]
    # The L2 sets are the same in both runs: no mark there.
    assert "2.00×</td>" in html[: html.index("<p>memory set")]
    if theirs == GiB:
        assert "2.00×</td>" in memory and "*" not in memory
    else:
        assert memory.count("2.00× *</td>") == 2, "every ratio across two sets"


def test_a_ratio_is_marked_where_the_two_runs_ranges_overlap():
    assert (
        tables.ratio(summary.Cell(100, 95, 105), summary.Cell(98, 90, 99)) == "1.02× ~"
    )
    assert tables.ratio(summary.Cell(100, 99, 101), summary.Cell(90, 89, 91)) == "1.11×"
    assert tables.ratio(summary.Cell(100, 95, 105), summary.Cell(98, 90, 99), True) == (
        "1.02× *"
    )
    assert tables.ratio(1000, 900) == "1.11×", "a figure without a range: no mark"


PAIR = "L3: the pair's 49.5 GB/s lies +26% from its point's 39.2"


def entry(what, outcome):
    return {
        "what": what,
        "target": "at least 95%",
        "figure": "98.7 % [95.9, 101.2] of likwid-bench, 9 rounds",
        "outcome": outcome,
    }


@pytest.mark.parametrize(
    "data, state, shown",
    [
        ({"quick": True}, "not checked", ["not checked (a quick run)"]),
        (
            {"targets": {"judged": [entry("L2", "met")], "named": [PAIR]}},
            "met",
            [
                "named, not judged: L3: the pair&#x27;s 49.5 GB/s",
                "<td>L2</td><td>at least 95%</td>",
            ],
        ),
        (
            {
                "targets": {
                    "judged": [entry("L2", "met"), entry("memory", "undecided")],
                    "named": [],
                }
            },
            "undecided",
            ["<td>L2</td>", "<td>memory</td>", "<td>undecided</td>"],
        ),
        (
            {
                "targets": {
                    "judged": [entry("memory", "missed"), entry("L2", "undecided")],
                    "named": [],
                }
            },
            "missed",
            ["<td>missed</td>", "<td>undecided</td>"],
        ),
    ],
)
def test_a_parts_targets_list_every_one_with_its_outcome(data, state, shown):
    found = summary.targets(data)
    assert found[0] == state
    html = page.targets_html(*found)
    for text in shown:
        assert text in html
