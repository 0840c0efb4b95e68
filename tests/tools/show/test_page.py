"""What the report page shows of two runs side by side."""

import re
from html import unescape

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


KiB, MiB = 1 << 10, 1 << 20


def sweep(caches, sizes, rate, reached=True):
    """The part of a sweep.json the page's plateau table reads: one kernel
    at rate over sizes, the caches as sysfs gave them."""
    figure = {"median": rate, "min": rate * 0.99, "max": rate * 1.01}
    return {
        "caches": caches,
        "memory_reached": reached,
        "points": {"korvane_avx_4loop": {str(s): figure for s in sizes}},
    }


WITH_L3 = [("L1", 32 * KiB), ("L2", 512 * KiB), ("L3", 32 * MiB)]
NO_L3 = [("L1", 32 * KiB), ("L2", 512 * KiB)]
SIZES = [16 * KiB, 128 * KiB, 512 * KiB, 8 * MiB, 256 * MiB]


def cells(html, kernel="korvane_avx_4loop"):
    row = html[html.index(f"<td>{kernel}</td>") :]
    return re.findall(r"<td[^>]*>([^<]*)</td>", row[: row.index("</tr>")])[1:]


@pytest.mark.parametrize(
    "mine, theirs, shown, notes",
    [
        # The same machine, half as fast: every level paired, no mark.
        (
            sweep(WITH_L3, SIZES, 2e9),
            sweep(WITH_L3, SIZES, 1e9),
            ["2.00×", "2.00×", "2.00×", "2.00×"],
            [],
        ),
        # Plateaus of other sizes (a larger L2 there): marked, and said why.
        (
            sweep(WITH_L3, SIZES, 2e9),
            sweep([("L1", 32 * KiB), ("L2", 2 * MiB), ("L3", 32 * MiB)], SIZES, 1e9),
            ["2.00×", "2.00× *", "2.00×", "2.00×"],
            ["L2: this run's plateau and the other's hold different sets"],
        ),
        # A machine without an L3: its memory stands under memory, not L3,
        # and holds 8 MiB, beyond its L2, as this run's does not.
        (
            sweep(WITH_L3, SIZES, 2e9),
            sweep(NO_L3, SIZES, 1e9),
            ["2.00×", "2.00×", "–", "2.00× *"],
            [
                "L3: only this run's processor has it.",
                "memory: this run's plateau and the other's hold different sets",
            ],
        ),
        # Memory against the largest sets: not one set.
        (
            sweep(WITH_L3, SIZES, 2e9),
            sweep(WITH_L3, SIZES, 1e9, reached=False),
            ["2.00×", "2.00×", "2.00×", "2.00× *"],
            ["memory: this run's plateau and the other's hold different sets"],
        ),
    ],
)
def test_plateaus_are_paired_by_their_level_and_marked_where_they_differ(
    mine, theirs, shown, notes
):
    html = tables.section_table("sweep", mine, {"sweep": theirs})
    found = cells(html)
    assert found[2::3] == shown
    for note in notes:
        assert note in unescape(html)
    if not notes:
        assert 'class="note"' not in html


def test_a_quick_sweep_is_not_called_the_largest_sets():
    # A quick sweep judged nothing of memory: its last level is memory.
    names, _, _ = summary.sweep_table(sweep(WITH_L3, SIZES, 1e9, reached=None))
    assert names == ["L1", "L2", "L3", "memory"]
    assert summary.sweep_table(sweep(WITH_L3, SIZES, 1e9, reached=False))[0][-1] == (
        "largest sets"
    )


@pytest.mark.parametrize(
    "before, after, flagged",
    [
        ("0.50 0.40 0.30", "3.60 1.20 0.50", True),
        ("3.60 1.20 0.50", "0.50 0.40 0.30", False),
    ],
)
def test_a_run_is_flagged_where_its_load_rose_not_where_it_fell(before, after, flagged):
    report = {
        "machine": {"load_before": before, "load_after": after},
        "targets": {},
    }
    said = page.flags(report, "this run")
    assert bool(said) is flagged
    if flagged:
        assert said[0].startswith("this run: its load average rose from 0.50 to 3.60")


def test_the_limits_are_compared_by_one_rule_in_every_column():
    def limits(fpc, low, high):
        return {
            "kernels": [
                {
                    "kernel": "korvane_avx_4loop",
                    "lanes": 8,
                    "accumulators": 4,
                    "floats_per_cycle": fpc,
                    "range": [low, high],
                    "bound": 15.84,
                    "share": fpc / 15.84,
                    "binds": "throughput",
                }
            ]
        }

    # Ranges that overlap: no difference shown, in floats per cycle as in
    # the share of the bound; the share written as the single page writes it.
    html = tables.section_table(
        "limits", limits(14.50, 11.0, 14.9), {"limits": limits(11.99, 11.5, 12.4)}
    )
    assert cells(html) == ["14.50", "11.99", "1.21× ~", "91.5%", "75.7%", "1.21× ~"]
    html = tables.section_table(
        "limits", limits(14.50, 14.3, 14.9), {"limits": limits(11.99, 11.5, 12.4)}
    )
    assert cells(html)[2::3] == ["1.21×", "1.21×"]
