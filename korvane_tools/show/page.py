"""The report page: one self-contained HTML file (its pictures embedded as
PNG data, its style inline, nothing fetched from anywhere), readable at a
phone's width as at a desktop's, and when printed. It shows one run, or
one run beside another, every table with both figures and their ratio.

Each picture comes in two layouts (style.WIDE and style.NARROW); the page
shows the narrow one below NARROW_BELOW CSS pixels, so that its text, at
10 CSS pixels or more, stays readable on a phone. Each picture's smallest
text, in its own pixels, is written on it (data-text-px and
data-narrow-text-px), so that a browser test can see what it becomes."""

import base64
import os

from ..common.tally import worst
from . import summary
from .tables import MARKS, e, korvane_table, section_table, table

# Every picture sits in a frame of this colour, which nothing else on the
# page has: a reader sees where a picture ends, a test where it lies.
FRAME = "#5b7083"
NARROW_BELOW = 900
# Below this width a table's rows are shown as blocks.
CARDS_BELOW = 700
STYLE = f"""
html {{ -webkit-text-size-adjust: 100%; }}
body {{ font-family: sans-serif; margin: 0 auto; max-width: 1180px; padding: 0 12px;
  color: #222; line-height: 1.4; overflow-wrap: break-word; }}
h1 {{ font-size: 1.5em; margin-bottom: 0.2em; }}
h2 {{ font-size: 1.2em; margin-top: 1.6em; border-bottom: 1px solid #ccc; }}
/* Wide text and tables scroll inside their own box, never the page. */
pre {{ background: #f4f4f4; padding: 8px; overflow-x: auto; max-width: 100%;
  box-sizing: border-box; font-size: 0.85em; overflow-wrap: normal; }}
.scroll {{ overflow-x: auto; max-width: 100%; }}
table {{ border-collapse: collapse; font-size: 0.85em; margin: 0.5em 0; }}
th, td {{ border: 1px solid #ccc; padding: 2px 6px; text-align: right; white-space: nowrap; }}
th:first-child, td:first-child {{ text-align: left; }}
/* Words break only where one alone is wider than its line. */
table.facts td, table.targets td {{ text-align: left; white-space: normal;
  overflow-wrap: break-word; }}
table.facts, table.targets {{ width: 100%; }}
figure.picture {{ border: 2px solid {FRAME}; margin: 0.8em 0; padding: 4px; }}
figure.picture img {{ display: block; width: 100%; height: auto; }}
figcaption {{ font-size: 0.9em; padding: 4px; }}
.banner {{ padding: 8px 12px; margin: 0.8em 0; border-left: 6px solid; }}
.quick {{ background: #fff6d5; border-color: #d9a400; }}
.missed {{ background: #fde2e1; border-color: #c62828; }}
.undecided {{ background: #fff1dc; border-color: #e08a00; }}
.met {{ background: #e3f4e1; border-color: #2e7d32; }}
.note {{ color: #555; font-size: 0.9em; }}
dl.terms dt {{ font-weight: bold; }}
dl.terms dd {{ margin: 0 0 0.4em 1.2em; }}
/* On a phone nothing scrolls sideways: the text wraps at its spaces, and a
   table's rows become blocks, each figure named by its column. */
@media (max-width: {CARDS_BELOW - 1}px) {{
  pre {{ white-space: pre-wrap; overflow-wrap: break-word; }}
  table.data, table.data tbody, table.data tr {{ display: block; }}
  table.data thead {{ display: none; }}
  table.data tr {{ border: 1px solid #ccc; margin: 0 0 6px 0; padding: 2px 4px; }}
  table.data td {{ display: inline-block; border: none; padding: 1px 10px 1px 0;
    text-align: left; }}
  table.data td:first-child {{ display: block; font-weight: bold; }}
  table.data td:not(:first-child)::before {{ content: attr(data-label) ": ";
    color: #555; }}
}}
@media print {{
  .scroll, pre {{ overflow: visible; white-space: pre-wrap; }}
  figure.picture {{ page-break-inside: avoid; }}
  body {{ max-width: none; }}
}}
"""

TITLES = {
    "sweep": "Beyond the first-level cache: the working-set sweep",
    "scaling": "Every core at once",
    "limits": "Against the core's own limits",
}
HOW_TO_READ = {
    "sweep": "Each kernel's rate against the working set, both axes logarithmic, "
    "one core; the dotted lines are this CPU's caches. Kernels with one "
    "accumulator stay flat far beyond the first-level cache, bound by their "
    "add's latency; the four-accumulator kernels fall at each level to that "
    "level's bandwidth. Each point is the median of three passes, its bar the "
    "range; an open ring marks a point whose passes lay more than 10 % apart.",
    "scaling": "All cores together against their number, each thread on its own "
    "CPU summing its own slice: on the first panel each slice in its own "
    "second-level cache (a logarithmic rate axis, so a straight rising line "
    "doubles with the cores), on the second a set beyond the caches (linear), "
    "with likwid-bench's pure loads (dotted, black) as a roof where a full run "
    "measured them.",
    "limits": "Each kernel counted in the core's own cycles against what bounds "
    "a sum on this core: one add chain's latency (the dashed line, lanes x A / "
    "L), every adder busy (the dotted cap, lanes x T), and an accumulator ladder "
    "of the benchmark's own (not korvane's kernels). korvane's kernels are the "
    "marks, each in its own colour; the last panel follows them beyond the "
    "first-level cache, against the load rate the best ladder kernel shows "
    "there.",
}
# What each part's terms mean, said where the part begins.
TERMS = {
    "sweep": [
        (
            "plateau",
            "the median of the points well inside one level (up to half of it, "
            "from twice the level below): the table's figure for that level.",
        ),
        (
            "largest sets",
            "the last column where the rounds did not show that the sweep's "
            "largest sizes run at memory's rate; it may still hold some cache.",
        ),
        (
            "share of likwid-bench",
            "korvane_bench's rate over likwid-bench's own sum of the same set on "
            "the same CPU, both with the system's pages: more is better, 100 % is "
            "as fast, and the target is 95 % or more.",
        ),
    ],
    "scaling": [
        (
            "memory set",
            "the smallest set that the rounds show beyond the caches of all "
            "threads together: twice it runs within 5 % of it. The largest set, "
            "not shown to be beyond the caches, is the one the search stopped at "
            "when no larger one could be tried.",
        ),
        (
            "share of likwid-bench",
            "as in the sweep, on every CPU at once, and with huge pages alike: "
            "95 % or more of likwid-bench, both run in the same rounds.",
        ),
    ],
    "limits": [
        (
            "floats per cycle",
            "floats summed per cycle of the core's own clock, measured around "
            "each benchmark.",
        ),
        (
            "of bound",
            "the kernel's floats per cycle over the lowest of its bounds: 100 % "
            "is as fast as the core allows that shape of sum; a little over it "
            "is the next call's adds overlapping this one's last.",
        ),
        (
            "binds",
            "which bound is the lowest: the adder's latency, its throughput, or "
            "beyond L1 the load rate.",
        ),
    ],
}
UNDECIDED = (
    "Undecided: after the last round (25) the target still lies inside the "
    "figure's 95 % interval, so the rounds cannot tell met from missed; the "
    "machine's rate moved too much while they ran. Run again when it is quieter."
)
MACHINE = [
    ("processor", "processor"),
    ("host", "host"),
    ("CPUs used", "cpus"),
    ("caches", "caches"),
    ("pages", "pages"),
    ("build", "build"),
    ("load average before", "load_before"),
    ("load average after", "load_after"),
]
# A load average that rose by more than this during a run says that other
# programs ran beside it.
LOAD_RISE = 2.0


def embed(path):
    with open(path, "rb") as f:
        return "data:image/png;base64," + base64.b64encode(f.read()).decode()


def picture_html(name, picture):
    """A part's picture: the narrow layout below NARROW_BELOW CSS pixels, the
    wide one above, never wider than its own pixels."""
    return (
        f'<figure class="picture"><picture>'
        f'<source media="(max-width: {NARROW_BELOW - 1}px)" '
        f'srcset="{embed(picture["narrow"])}">'
        f'<img src="{embed(picture["wide"])}" alt="{e(TITLES[name])}" '
        f'style="max-width: {picture["wide_width"]}px" '
        f'data-text-px="{picture["wide_text_px"]:.1f}" '
        f'data-narrow-text-px="{picture["narrow_text_px"]:.1f}"></picture>'
    )


def targets_html(state, judged, named):
    """A part's targets: every one judged, met ones too, with its figure and
    outcome; then what was named but not judged."""
    if state == "not checked":
        return '<p class="note">Targets: not checked (a quick run).</p>'
    rows = [
        [
            f"{t['group']}: {t['what']}" if t.get("group") else t["what"],
            t["target"],
            t["figure"],
            t["outcome"],
        ]
        for t in judged
    ]
    notes = "".join(f'<p class="note">named, not judged: {e(n)}</p>' for n in named)
    return (
        f'<div class="banner {state}">Targets {e(state)}.</div>'
        + table(["held against", "target", "figure", "outcome"], rows, "targets")
        + notes
    )


def verdict_html(report):
    """The verdict at the top: one row per part with its outcome and its
    worst figure; the targets missed and those undecided listed apart."""

    rows, lists = [], {"missed": [], "undecided": []}
    for name, part in report["targets"].items():
        state, judged = part["state"], part["judged"]
        outcome, entry = worst(judged)
        rows.append(
            [
                TITLES[name],
                state,
                f"{entry['what']}: {entry['figure']}" if entry else "–",
            ]
        )
        for t in judged:
            if t["outcome"] in lists:
                lists[t["outcome"]].append(
                    f"{TITLES[name]}: {t['what']}: {t['figure']}"
                )
    out = ["<h2>The verdict</h2>"]
    out.append(
        table(["part", "outcome", "its worst figure (or the closest)"], rows, "targets")
    )
    for outcome, found in lists.items():
        if found:
            out.append(
                f'<div class="banner {outcome}"><b>Targets {outcome}:</b><ul>'
                + "".join(f"<li>{e(t)}</li>" for t in found)
                + "</ul></div>"
            )
    if lists["undecided"]:
        out.append(f"<p>{e(UNDECIDED)}</p>")
    return "".join(out)


def flags(report, which):
    """What the page says beside a compared run's figures."""
    said = []
    m = report["machine"]
    try:
        before = float(m["load_before"].split()[0])
        after = float(m["load_after"].split()[0])
    except (KeyError, ValueError, IndexError):
        before = after = None
    if before is not None and after - before > LOAD_RISE:
        said.append(
            f"{which}: its load average rose from {before:.2f} to {after:.2f} while "
            "it ran: other programs ran beside it, and its figures may show them"
        )
    undecided = [
        TITLES[name]
        for name, part in report["targets"].items()
        if part["state"] == "undecided"
    ]
    if undecided:
        said.append(f"{which}: undecided targets in {', '.join(undecided)}")
    return said


def compared_html(report, other, folders):
    """What a page comparing two runs says first: which two, and what
    differs in how they ran."""
    m, om = report["machine"], other["machine"]
    mine_name, their_name = folders or ("this run", "the other run")
    out = [
        f"<p>Compared: this run, <b>{e(mine_name)}</b> ({e(m['processor'])}, "
        f"{e(report['date'])}), with the other, <b>{e(their_name)}</b> "
        f"({e(om['processor'])}, {e(other['date'])}). In the pictures the other "
        f"run's lines are dashed, in the same colours; every table shows this "
        f"run, the other and their ratio: {e(MARKS)}</p>"
    ]
    for said in flags(report, "this run") + flags(other, "the other run"):
        out.append(f'<div class="banner undecided">{e(said)}</div>')
    return out


def machine_html(report, other):
    """The machine the run had (and the other run's, beside it)."""
    m = report["machine"]
    rows = [
        [label, m.get(key, "–")] + ([other["machine"].get(key, "–")] if other else [])
        for label, key in MACHINE
    ]
    rows.append(["date", report["date"]] + ([other["date"]] if other else []))
    if other:
        return "<h2>The machines</h2>" + table(
            ["", "this run", "other run"], rows, "facts"
        )
    return "<h2>The machine</h2>" + table(None, rows, "facts")


def korvane_html(report, other):
    """korvane's report and which kernels ran, and why."""
    out = ["<h2>korvane's report</h2>"]
    out.append(f"<pre>{e(report['korvane']['text'])}</pre>")
    out.append(
        korvane_table(
            report["korvane"]["rates"], other["korvane"]["rates"] if other else None
        )
    )
    detect = report["detect"]
    out.append("<h2>Which kernels ran, and why</h2>")
    out.append(
        f"<p>korvane runs: <b>{e(detect.get('korvane runs', ''))}</b>; skips: "
        f"<b>{e(detect.get('korvane skips', ''))}</b>.</p>"
    )
    out.append(
        f"<p>{e(detect.get('sse why', ''))}.</p><p>{e(detect.get('avx why', ''))}.</p>"
    )
    out.append(f"<pre>{e(report['detect_text'])}</pre>")
    return out


def part_html(name, report, pictures, other, folders=None):
    """One part: its terms, its picture, its table and its targets."""
    data = report["parts"][name]
    out = [f'<h2 id="{name}">{e(TITLES[name])}</h2>']
    out.append(
        '<dl class="terms">'
        + "".join(f"<dt>{e(t)}</dt><dd>{e(d)}</dd>" for t, d in TERMS[name])
        + "</dl>"
    )
    out.append(picture_html(name, pictures[name]))
    caption = HOW_TO_READ[name]
    if other:
        theirs = f"{folders[1]}, " if folders else ""
        caption += (
            f" Dashed, in the same colours: the other run ({theirs}{other['date']})."
        )
    out.append(f"<figcaption>{e(caption)}</figcaption></figure>")
    out.append(section_table(name, data, other["parts"] if other else None))
    out.append(targets_html(*summary.targets(data)))
    return out


def footer(other, folders):
    """Where the figures of the page lie, said truly of a page that shows
    two runs: this run's report.json holds only this run's."""
    parts = "each part's own picture and JSON lie in sweep/, scaling/ and limits/"
    if not other:
        return f"Everything this page shows is in report.json beside it; {parts}."
    theirs = os.path.join(folders[1], "report.json") if folders else "its report.json"
    return (
        f"What this page shows of this run is in report.json beside it ({parts}); "
        f"of the other run, in {theirs}."
    )


def write(path, report, pictures, other=None, folders=None):
    """report: what report.json holds; pictures: {part: {"wide", "narrow"
    (PNG paths), "wide_width", "wide_text_px", "narrow_text_px"}}; other:
    the other run's report, compared with this one; folders: (this run's,
    the other's), where they were given."""
    m = report["machine"]
    title = f"korvane report: {m['processor']}"
    out = [
        "<!DOCTYPE html>",
        '<html lang="en"><head><meta charset="utf-8">',
        '<meta name="viewport" content="width=device-width, initial-scale=1">',
        f"<title>{e(title)}</title><style>{STYLE}</style></head><body>",
        f"<h1>{e(title)}</h1>",
        f'<p class="note">{e(report["date"])}, made by korvane_report</p>',
    ]
    if other:
        out += compared_html(report, other, folders)
    if report["quick"]:
        out.append(
            '<div class="banner quick">A quick run: short measurements of a few '
            "sizes and thread counts, and no target checked. It shows that "
            "everything works, not what this machine does.</div>"
        )
    else:
        out.append(verdict_html(report))
    out.append(machine_html(report, other))
    out += korvane_html(report, other)
    for name in ("sweep", "scaling", "limits"):
        out += part_html(name, report, pictures, other, folders)
    out.append(f'<p class="note">{e(footer(other, folders))}</p>')
    out.append("</body></html>")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")
