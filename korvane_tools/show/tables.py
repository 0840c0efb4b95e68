"""The page's tables, of one run or of two side by side: each figure, or
both runs' figures and their ratio, marked where no difference is shown
and where the two runs measured different sets."""

import html

from . import summary
from .limits import above


def e(text):
    return html.escape(str(text), quote=True)


def number(value, digits=1):
    if isinstance(value, summary.Cell):
        value = value.median
    return "–" if value is None else f"{value:,.{digits}f}"


def ratio(mine, theirs, differ=False):
    """this / other; "~" after it where the two figures' ranges overlap (no
    difference shown), "*" where they stand for different sets."""
    if mine is None or theirs is None:
        return "–"
    a = mine.median if isinstance(mine, summary.Cell) else mine
    b = theirs.median if isinstance(theirs, summary.Cell) else theirs
    if not b:
        return "–"
    text = f"{a / b:.2f}×"
    if differ:
        return text + " *"
    if isinstance(mine, summary.Cell) and isinstance(theirs, summary.Cell):
        if mine.overlaps(theirs):
            text += " ~"
    return text


def table(head, rows, kind="data", labels=None):
    """A table in a box of its own that scrolls where it is wider than the
    page: head, a list of column headings (or None: rows only); rows, lists
    of cells (text); labels, each column's name where a phone shows a row
    as a block (by default its heading)."""
    # Only a table of figures becomes blocks on a phone; one of texts wraps.
    labels = (labels or labels_of(head or [])) if kind == "data" else []
    out = [f'<div class="scroll"><table class="{kind}">']
    if head:
        out.append("<thead><tr>" + "".join(f"<th>{e(h)}</th>" for h in head))
        out.append("</tr></thead>")
    out.append("<tbody>")
    for row in rows:
        out.append(
            "<tr>"
            + "".join(
                f'<td data-label="{e(label)}">{e(c)}</td>'
                if label
                else f"<td>{e(c)}</td>"
                for c, label in zip(row, list(labels) + [None] * len(row))
            )
            + "</tr>"
        )
    out.append("</tbody></table></div>")
    return "".join(out)


def labels_of(head):
    """Each column's name for a row shown as a block: its heading, a
    compared column's "other" and "ratio" named with the figure they
    follow; none for the first, which names the row."""
    labels, figure = [None], ""
    for h in head[1:]:
        if h.endswith(": this"):
            figure = h[: -len("this")]
        labels.append(figure + h if h in ("other", "ratio") else h)
    return labels


def compared(names, mine, theirs, digits, differ=(), formats=None):
    """Rows of a table whose columns are names, each cell one figure (a
    number or a summary.Cell), or, compared with another run (theirs not
    None), three: this, other, ratio; differ: the columns whose two runs
    measured different sets; formats: {column: how its figures are
    written}, by default with digits. Returns (head cells after the first,
    rows, the notes on what one run lacks)."""
    notes = []
    shown = {n: (formats or {}).get(n, lambda v: number(v, digits)) for n in names}
    if theirs is None:
        head = list(names)
        rows = [[k] + [shown[n](mine[k].get(n)) for n in names] for k in mine]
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
                shown[n](a.get(n)),
                shown[n](b.get(n)),
                ratio(a.get(n), b.get(n), n in differ),
            ]
        rows.append(row)
    return head, rows, notes


def notes_html(notes):
    return "".join(f'<p class="note">{e(n)}</p>' for n in notes)


MARKS = (
    "this / other; ~ after a ratio: the two runs' ranges overlap, so no "
    "difference is shown; * : the two runs measured different sets; a figure "
    "measured once (korvane's own report) has no range, and its ratio no ~."
)


def korvane_table(mine, theirs):
    names = ["M/s"]
    a = {k: {"M/s": v} for k, v in mine.items()}
    b = None if theirs is None else {k: {"M/s": v} for k, v in theirs.items()}
    head, rows, notes = compared(names, a, b, 0)
    return table(["kernel"] + head, rows) + notes_html(notes)


def sweep_section(data, theirs):
    names, mine, bounds = summary.sweep_table(data)
    b, notes = None, []
    differ = set()
    if theirs:
        names, b, differ, notes = paired_levels(
            names, bounds, summary.sweep_table(theirs)
        )
    head, rows, lacks = compared(names, mine, b, 0, differ)
    return (
        "<p>Each level's plateau, M/s (2^20 floats per second):</p>"
        + table(["kernel"] + head, rows)
        + notes_html(notes + lacks)
    )


def paired_levels(names, bounds, theirs):
    """Both runs' plateaus paired by their level's name, the last (memory,
    or the largest sets) with the last: (the columns, the other run's rows
    under them, the columns whose two runs hold different sets, the notes
    that say why a column is marked or lacks a run's figure)."""
    their_names, rows, their_bounds = theirs
    # Memory in one run and the largest sets in the other: not one set.
    relabelled = their_names[-1] != names[-1]
    last = {their_names[-1]: names[-1]}
    rows = {k: {last.get(n, n): v for n, v in row.items()} for k, row in rows.items()}
    their_bounds = {last.get(n, n): v for n, v in their_bounds.items()}
    their_names = [last.get(n, n) for n in their_names]
    # A cache level only one processor has stands in its place by name.
    columns = sorted(set(names[:-1]) | set(their_names[:-1])) + [names[-1]]
    differ, notes = set(), []
    for n in columns:
        if n not in their_names:
            notes.append(f"{n}: only this run's processor has it.")
        elif n not in names:
            notes.append(f"{n}: only the other run's processor has it.")
        elif bounds.get(n) != their_bounds.get(n) or relabelled and n == names[-1]:
            differ.add(n)
            notes.append(
                f"{n}: this run's plateau and the other's hold different sets "
                "(their caches differ, or one run reached memory and the other "
                "not): its ratios are marked *."
            )
    return columns, rows, differ, notes


def scaling_section(data, theirs):
    heads, mine, sizes = summary.scaling_table(data)
    their_heads, b, their_sizes = (
        summary.scaling_table(theirs) if theirs else ({}, None, {})
    )
    out = []
    for which, head_text in heads.items():
        counts = sorted({n for row in mine[which].values() for n in row})
        if b:
            counts = sorted(set(counts) | {n for row in b[which].values() for n in row})
        names = [f"{n} threads" if n > 1 else "1 thread" for n in counts]
        differ = set()
        if b:
            differ = {
                names[i]
                for i, n in enumerate(counts)
                if sizes[which].get(n) != their_sizes.get(which, {}).get(n)
            }
            # Each run finds its own memory set: a ratio across two sizes
            # says so.
            if their_heads.get(which, head_text) != head_text:
                head_text += "; the other run's: " + their_heads[which].removesuffix(
                    " (GB/s)"
                )
            if differ:
                head_text += "; different sets in the two runs, ratios marked *"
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
        head, rows, notes = compared(names, a, bb, 1, differ)
        out.append(
            f"<p>{e(head_text)}:</p>"
            + table(["kernel"] + head, rows)
            + notes_html(notes)
        )
    return "".join(out)


def percent(value):
    """A share of a bound as the single page writes it: 99.2%."""
    return number(value, 1) + "%" if value is not None else "–"


def of_bound(row):
    """A row's share of its bound, in %, as a summary.Cell: its range is its
    floats per cycle's over the bound, so that its ratio is marked as theirs
    is."""
    cell, share = row["floats/cycle"], row["of bound"]
    if cell is None or share is None:
        return None
    return summary.Cell(
        share * 100, cell.low / row["bound"] * 100, cell.high / row["bound"] * 100
    )


def limits_section(data, theirs):
    mine = summary.limits_table(data)
    if theirs is None:
        rows = [
            [
                k,
                r["lanes"],
                r["accumulators"],
                number(r["floats/cycle"], 2),
                number(r["bound"], 2),
                "–" if r["of bound"] is None else f"{r['of bound']:.1%}",
                r["binds"],
            ]
            for k, r in mine.items()
        ]
        head = ["kernel", "lanes", "acc", "floats/cycle", "bound", "of bound", "binds"]
        return (
            "<p>16 KiB, in the first-level cache:</p>"
            + table(head, rows)
            + notes_html(above(data["kernels"]))
        )
    a, bb = (
        {
            k: {"floats/cycle": r["floats/cycle"], "of bound": of_bound(r)}
            for k, r in rows.items()
        }
        for rows in (mine, summary.limits_table(theirs))
    )
    head, rows, notes = compared(
        ["floats/cycle", "of bound"], a, bb, 2, formats={"of bound": percent}
    )
    return (
        "<p>16 KiB, in the first-level cache:</p>"
        + table(["kernel"] + head, rows)
        + notes_html(notes)
    )


SECTIONS = {
    "sweep": sweep_section,
    "scaling": scaling_section,
    "limits": limits_section,
}


def section_table(name, data, other):
    """The headline table of one part, compared where other has the part."""
    return SECTIONS[name](data, other.get(name) if other else None)
