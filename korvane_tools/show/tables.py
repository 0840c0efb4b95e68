"""The page's tables, of one run or of two side by side: each figure, or
both runs' figures and their ratio, marked where no difference is shown
and where the two runs measured different sets."""

import html

from . import summary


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


def table(head, rows, kind=""):
    """A table in a box of its own that scrolls where it is wider than the
    page: head, a list of column headings (or None: rows only); rows, lists
    of cells (text)."""
    out = [f'<div class="scroll"><table class="{kind}">']
    if head:
        out.append("<thead><tr>" + "".join(f"<th>{e(h)}</th>" for h in head))
        out.append("</tr></thead>")
    out.append("<tbody>")
    for row in rows:
        out.append("<tr>" + "".join(f"<td>{e(c)}</td>" for c in row) + "</tr>")
    out.append("</tbody></table></div>")
    return "".join(out)


def compared(names, mine, theirs, digits, differ=()):
    """Rows of a table whose columns are names, each cell one figure (a
    number or a summary.Cell), or, compared with another run (theirs not
    None), three: this, other, ratio; differ: the columns whose two runs
    measured different sets. Returns (head cells after the first, rows,
    the notes on what one run lacks)."""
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
                ratio(a.get(n), b.get(n), n in differ),
            ]
        rows.append(row)
    return head, rows, notes


def notes_html(notes):
    return "".join(f'<p class="note">{e(n)}</p>' for n in notes)


MARKS = (
    "this / other; ~ after a ratio: the two runs' ranges overlap, so no "
    "difference is shown; * : the two runs measured different sets."
)


def korvane_table(mine, theirs):
    names = ["M/s"]
    a = {k: {"M/s": v} for k, v in mine.items()}
    b = None if theirs is None else {k: {"M/s": v} for k, v in theirs.items()}
    head, rows, notes = compared(names, a, b, 0)
    return table(["kernel"] + head, rows) + notes_html(notes)


def sweep_section(data, theirs):
    names, mine, bounds = summary.sweep_table(data)
    b, differ, notes = None, set(), []
    if theirs:
        their_names, b, their_bounds = summary.sweep_table(theirs)
        # A level of another size, or memory against the largest sets: not
        # one set.
        b = {
            k: dict(zip(names, (row.get(n) for n in their_names)))
            for k, row in b.items()
        }
        for n, tn in zip(names, their_names):
            if n != tn or bounds.get(n) != their_bounds.get(tn):
                differ.add(n)
                notes.append(
                    f"{n}: this run's plateau and the other's hold different sets "
                    "(their caches differ, or one run reached memory and the other "
                    "not): its ratios are marked *."
                )
    head, rows, lacks = compared(names, mine, b, 0, differ)
    return (
        "<p>Each level's plateau, M/s (2^20 floats per second):</p>"
        + table(["kernel"] + head, rows)
        + notes_html(notes + lacks)
    )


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
        return "<p>16 KiB, in the first-level cache:</p>" + table(head, rows)
    a = {
        k: {"floats/cycle": r["floats/cycle"], "of bound %": pct(r)}
        for k, r in mine.items()
    }
    bb = {
        k: {"floats/cycle": r["floats/cycle"], "of bound %": pct(r)}
        for k, r in summary.limits_table(theirs).items()
    }
    head, rows, notes = compared(["floats/cycle", "of bound %"], a, bb, 2)
    return (
        "<p>16 KiB, in the first-level cache:</p>"
        + table(["kernel"] + head, rows)
        + notes_html(notes)
    )


def pct(row):
    return row["of bound"] * 100 if row["of bound"] is not None else None


SECTIONS = {
    "sweep": sweep_section,
    "scaling": scaling_section,
    "limits": limits_section,
}


def section_table(name, data, other):
    """The headline table of one part, compared where other has the part."""
    return SECTIONS[name](data, other.get(name) if other else None)
