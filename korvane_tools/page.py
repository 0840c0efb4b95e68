"""The report page: one self-contained HTML file (its pictures embedded as
PNG data, its style inline, nothing fetched from anywhere), readable on a
narrow screen and when printed. It shows one run, or one run beside
another, every table with both figures and their ratio."""

import base64
import html

from . import summary

# Every picture sits in a frame of this colour, which nothing else on the
# page has: a reader sees where a picture ends, a test where it lies.
FRAME = "#5b7083"
STYLE = f"""
body {{ font-family: sans-serif; margin: 0 auto; max-width: 1180px; padding: 0 12px;
  color: #222; line-height: 1.4; }}
h1 {{ font-size: 1.5em; margin-bottom: 0.2em; }}
h2 {{ font-size: 1.2em; margin-top: 1.6em; border-bottom: 1px solid #ccc; }}
pre {{ background: #f4f4f4; padding: 8px; overflow-x: auto; font-size: 0.85em; }}
.scroll {{ overflow-x: auto; }}
table {{ border-collapse: collapse; font-size: 0.85em; margin: 0.5em 0; }}
th, td {{ border: 1px solid #ccc; padding: 2px 6px; text-align: right; white-space: nowrap; }}
th:first-child, td:first-child {{ text-align: left; }}
figure.picture {{ border: 2px solid {FRAME}; margin: 0.8em 0; padding: 4px; }}
/* On a narrow screen a picture keeps a readable size and scrolls. */
figure.picture .scroll img {{ display: block; width: 100%; min-width: 620px; height: auto; }}
table.facts td {{ text-align: left; white-space: normal; }}
figcaption {{ font-size: 0.9em; padding: 4px; }}
.banner {{ padding: 8px 12px; margin: 0.8em 0; border-left: 6px solid; }}
.quick {{ background: #fff6d5; border-color: #d9a400; }}
.missed {{ background: #fde2e1; border-color: #c62828; }}
.met {{ background: #e3f4e1; border-color: #2e7d32; }}
.note {{ color: #555; font-size: 0.9em; }}
@media print {{
  .scroll, pre {{ overflow: visible; white-space: pre-wrap; }}
  figure.picture .scroll img {{ min-width: 0; }}
  figure.picture {{ page-break-inside: avoid; }}
  body {{ max-width: none; }}
}}
"""

HOW_TO_READ = {
    "sweep": "Each kernel's rate against the working set, both axes logarithmic, "
    "one core. The dashed lines are this machine's caches. Kernels with one "
    "accumulator stay flat far beyond the first-level cache, bound by their "
    "add's latency; the four-accumulator kernels fall at each level to that "
    "level's bandwidth. Each point is the median of three passes, its bar the "
    "range; an open ring marks a point whose passes lay more than 10 % apart.",
    "scaling": "All cores together against their number, each thread on its own "
    "CPU summing its own slice: on the left each slice in its own second-level "
    "cache (a logarithmic rate axis, so a straight rising line doubles with the "
    "cores), on the right a set beyond the caches (linear), with likwid-bench's "
    "pure loads as a roof where a full run measured them. Where the memory "
    "search did not reach memory, the right panel says so in its title.",
    "limits": "Each kernel counted in the core's own cycles against what bounds "
    "a sum on this core: one add chain's latency (the dashed line, lanes x A / "
    "L), every adder busy (the dotted cap, lanes x T), and an accumulator ladder "
    "of the benchmark's own (not korvane's kernels). The stars are korvane's "
    "kernels; the right panel follows them beyond the first-level cache, "
    "against the load rate the best ladder kernel shows there.",
}
MACHINE = [
    ("processor", "processor"),
    ("CPUs used", "cpus"),
    ("caches", "caches"),
    ("pages", "pages"),
    ("build", "build"),
    ("load average before", "load_before"),
    ("load average after", "load_after"),
]
TITLES = {
    "sweep": "Beyond the first-level cache: the working-set sweep",
    "scaling": "Every core at once",
    "limits": "Against the core's own limits",
}


def e(text):
    return html.escape(str(text), quote=True)


def number(value, digits=1):
    return "–" if value is None else f"{value:,.{digits}f}"


def ratio(mine, theirs):
    if mine is None or theirs is None or not theirs:
        return "–"
    return f"{mine / theirs:.2f}×"


def embed(path, alt):
    with open(path, "rb") as f:
        data = base64.b64encode(f.read()).decode()
    return f'<img src="data:image/png;base64,{data}" alt="{e(alt)}">'


def table(head, rows, kind=""):
    """A table: head, a list of column headings (or None: rows only);
    rows, lists of cells (text)."""
    out = [f'<div class="scroll"><table class="{kind}">']
    if head:
        out.append("<thead><tr>" + "".join(f"<th>{e(h)}</th>" for h in head))
        out.append("</tr></thead>")
    out.append("<tbody>")
    for row in rows:
        out.append("<tr>" + "".join(f"<td>{e(c)}</td>" for c in row) + "</tr>")
    out.append("</tbody></table></div>")
    return "".join(out)


def compared(names, mine, theirs, digits):
    """Rows of a table whose columns are names, each cell one figure, or,
    compared with another run (theirs not None), three: this, other, ratio.
    Returns (head cells after the first, rows, the notes on what one run
    lacks)."""
    notes = []
    if theirs is None:
        head = list(names)
        rows = [[k] + [number(mine[k].get(n), digits) for n in names] for k in mine]
        return head, rows, notes
    head = []
    for n in names:
        head += [f"{n}: this", "other", "ratio"]
    kernels = list(mine) + [k for k in theirs if k not in mine]
    rows = []
    for k in kernels:
        a, b = mine.get(k, {}), theirs.get(k, {})
        if k not in theirs:
            notes.append(f"{k}: only in this run")
        if k not in mine:
            notes.append(f"{k}: only in the other run")
        row = [k]
        for n in names:
            row += [
                number(a.get(n), digits),
                number(b.get(n), digits),
                ratio(a.get(n), b.get(n)),
            ]
        rows.append(row)
    return head, rows, notes


def notes_html(notes):
    return "".join(f'<p class="note">{e(n)}</p>' for n in notes)


def korvane_table(mine, theirs):
    names = ["M/s"]
    a = {k: {"M/s": v} for k, v in mine.items()}
    b = None if theirs is None else {k: {"M/s": v} for k, v in theirs.items()}
    head, rows, notes = compared(names, a, b, 0)
    return table(["kernel"] + head, rows) + notes_html(notes)


def targets_html(state, judged, named):
    """A part's targets: every one judged, met ones too, with its figure and
    outcome; then what was named but not judged."""
    if state == "not checked":
        return '<p class="note">Targets: not checked (a quick run).</p>'
    rows = [[t["what"], t["target"], t["figure"], t["outcome"]] for t in judged]
    notes = "".join(f'<p class="note">named, not judged: {e(n)}</p>' for n in named)
    kind = "met" if state == "met" else "missed"
    return (
        f'<div class="banner {kind}">Targets {e(state)}.</div>'
        + table(["held against", "target", "figure", "outcome"], rows)
        + notes
    )


def section_table(name, data, other):
    """The headline table of one part, compared where other has the part."""
    theirs = other.get(name) if other else None
    if name == "sweep":
        names, mine = summary.sweep_table(data)
        b = summary.sweep_table(theirs)[1] if theirs else None
        head, rows, notes = compared(names, mine, b, 0)
        return (
            "<p>Each level's plateau, M/s (2^20 floats per second):</p>"
            + table(["kernel"] + head, rows)
            + notes_html(notes)
        )
    if name == "scaling":
        heads, mine = summary.scaling_table(data)
        their_heads, b = summary.scaling_table(theirs) if theirs else ({}, None)
        out = []
        for which, head_text in heads.items():
            # Each run finds its own memory set: a ratio across two sizes
            # says so.
            if their_heads.get(which, head_text) != head_text:
                head_text += "; the other run's: " + their_heads[which].removesuffix(
                    " (GB/s)"
                )
            counts = sorted({n for row in mine[which].values() for n in row})
            if b:
                counts = sorted(
                    set(counts) | {n for row in b[which].values() for n in row}
                )
            names = [f"{n} threads" if n > 1 else "1 thread" for n in counts]
            a = {
                k: {names[counts.index(n)]: v for n, v in row.items()}
                for k, row in mine[which].items()
            }
            bb = (
                {
                    k: {names[counts.index(n)]: v for n, v in row.items()}
                    for k, row in b[which].items()
                }
                if b
                else None
            )
            head, rows, notes = compared(names, a, bb, 1)
            out.append(
                f"<p>{e(head_text)}:</p>"
                + table(["kernel"] + head, rows)
                + notes_html(notes)
            )
        return "".join(out)
    mine = summary.limits_table(data)
    a = {
        k: {"floats/cycle": v[0], "share of bound %": v[2] * 100 if v[2] else None}
        for k, v in mine.items()
    }
    bb = None
    if theirs:
        bb = {
            k: {"floats/cycle": v[0], "share of bound %": v[2] * 100 if v[2] else None}
            for k, v in summary.limits_table(theirs).items()
        }
    head, rows, notes = compared(["floats/cycle", "share of bound %"], a, bb, 2)
    return (
        "<p>16 KiB, in the first-level cache:</p>"
        + table(["kernel"] + head, rows)
        + notes_html(notes)
    )


def write(path, report, pictures, other=None):
    """report: what report.json holds; pictures: {part: PNG path}; other:
    the other run's report, compared with this one."""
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
        om = other["machine"]
        out.append(
            f"<p>Compared with <b>{e(om['processor'])}</b> (its run of {e(other['date'])}), "
            "whose lines are dashed in the pictures; every table shows this run, the "
            "other and their ratio (this over other).</p>"
        )
    if report["quick"]:
        out.append(
            '<div class="banner quick">A quick run: short measurements of a few '
            "sizes and thread counts, and no target checked. It shows that "
            "everything works, not what this machine does.</div>"
        )
    for outcome in ("missed", "undecided"):
        found = [
            f"{TITLES[name]}: {t['what']}: {t['figure']}"
            for name, part in report["targets"].items()
            for t in part["judged"]
            if t["outcome"] == outcome
        ]
        if found:
            out.append(
                f'<div class="banner missed"><b>Targets {outcome}:</b><ul>'
                + "".join(f"<li>{e(t)}</li>" for t in found)
                + "</ul></div>"
            )
    rows = [
        [label, m[key]] + ([other["machine"].get(key, "")] if other else [])
        for label, key in MACHINE
    ]
    rows.append(["date", report["date"]] + ([other["date"]] if other else []))
    if other:
        out.append(
            "<h2>The machines</h2>"
            + table(["", "this run", "other run"], rows, "facts")
        )
    else:
        out.append("<h2>The machine</h2>" + table(None, rows, "facts"))
    out.append("<h2>korvane's report</h2>")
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
    for name in ("sweep", "scaling", "limits"):
        data = report["parts"][name]
        out.append(f'<h2 id="{name}">{e(TITLES[name])}</h2>')
        out.append('<figure class="picture">')
        out.append(f'<div class="scroll">{embed(pictures[name], TITLES[name])}</div>')
        out.append(f"<figcaption>{e(HOW_TO_READ[name])}</figcaption></figure>")
        out.append(section_table(name, data, other["parts"] if other else None))
        out.append(targets_html(*summary.targets(data)))
    out.append(
        '<p class="note">Everything this page shows is in report.json beside it; each '
        "part's own picture and JSON lie in sweep/, scaling/ and limits/.</p>"
    )
    out.append("</body></html>")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")
