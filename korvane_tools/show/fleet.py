"""The fleet shown from its result (what fleet.json holds): a short table of
the nodes, the slow ones first, the verdict, and one page with a row per
node and a column per figure, each cell coloured by its ratio to the
fleet's median."""

from ..common.fleet import FAST, NOISY, SLOW, UNDECIDED, WITHIN
from .tables import e, table
from .verdict import wrapped

NAME = "korvane_fleet"
# The order nodes are listed in: the slow first.
ORDER = {SLOW: 0, UNDECIDED: 1, FAST: 2, WITHIN: 3}


def ordered(group):
    """A group's nodes, the slow first, each state's by name."""
    return sorted(
        group["nodes"].items(), key=lambda item: (ORDER[item[1]["state"]], item[0])
    )


def worst(node):
    """The figure that gives a node its state (of those, the one furthest
    below the fleet's), else its lowest judged one, else its lowest."""
    figures = node["figures"]
    if not figures:
        return None
    return min(
        figures.items(),
        key=lambda item: (
            item[1]["verdict"] != node["state"],
            item[1]["verdict"] is None,
            item[1]["high"],
        ),
    )


def ratio_text(held):
    return f"{held['ratio'] * 100:.1f} % [{held['low'] * 100:.1f}, {held['high'] * 100:.1f}]"


def group_head(group):
    processor, kernels, avx512 = group["processor"]
    return (
        f"{processor} ({len(group['nodes'])} nodes; runs {kernels or 'no kernel'}; "
        f"AVX-512 {avx512 or 'not said'})"
    )


# A fleet of more nodes lists those within their fleet's only by number.
LISTED = 20


def lines(result):
    """The console's table: per processor, each node's state and its worst
    figure against the fleet's median, the nodes within it counted only,
    where there are many."""
    found = [
        f"{len(result['nodes'])} nodes held against the median of their processor's, "
        f"slow below {result['threshold']:.0%} of it"
    ]
    for group in result["groups"]:
        found.append(group_head(group))
        found.append(f"  {'node':<16} {'state':<10} its lowest figure")
        nodes = ordered(group)
        within = [n for n, h in nodes if h["state"] == WITHIN]
        if len(nodes) > LISTED:
            nodes = [(n, h) for n, h in nodes if h["state"] != WITHIN]
        for node, held in nodes:
            low = worst(held)
            text = f"{low[0]}: {ratio_text(low[1])}" if low else "no figure"
            if low and low[1]["verdict"] == NOISY:
                text += ", noisier than the threshold can decide"
            if held.get("long_runs"):
                text += "; its korvane runs took far longer than their rounds"
            found.append(f"  {node:<16} {held['state']:<10} {text}")
        if len(group["nodes"]) > LISTED and within:
            found.append(f"  and {len(within)} nodes within the fleet's figures")
        found += wrapped_noisy(group)
    return found


def noisy(group):
    """The figures no node of the group can be cleared in: each node's
    interval of them wider than the threshold can decide, with how far the
    nodes' figures spread."""
    figures = {}
    for held in group["nodes"].values():
        for f, h in held["figures"].items():
            figures.setdefault(f, []).append(h["verdict"] == NOISY)
    return [f for f, flags in sorted(figures.items()) if all(flags)]


def wrapped_noisy(group):
    said = [
        f"{f} (the nodes spread {group['spreads'][f] * 100:.0f} %)"
        if group["spreads"].get(f) is not None
        else f
        for f in noisy(group)
    ]
    if not said:
        return []
    return wrapped(
        "noisier than the threshold can decide, naming no node but a far slower "
        "one: " + ", ".join(said)
    )


def verdict_lines(result):
    """The verdict: the slow nodes by name with the figure that shows it,
    the undecided, and the exit status."""
    lines = [f"verdict of {NAME}:"]
    named = {SLOW: [], UNDECIDED: []}
    for group in result["groups"]:
        for node, held in ordered(group):
            if held["state"] in named:
                low = worst(held)
                named[held["state"]].append(f"{node} ({low[0]} {ratio_text(low[1])})")
    for state, nodes in named.items():
        if nodes:
            lines += wrapped(f"{state}: {', '.join(nodes)}")
    if named[SLOW]:
        lines += wrapped("exit status 1: a node slow")
    elif named[UNDECIDED]:
        lines += wrapped(
            "exit status 1: a node undecided (its own figures moved too much to "
            "tell); next: run its check again"
        )
    else:
        lines += wrapped("exit status 0: no node slow")
    return lines


# A cell's colour by its ratio to the fleet's median: red below the
# threshold, amber within it and the median, green above.
def colour(held, threshold):
    if held["verdict"] is None:
        return "#f4f4f4"
    ratio = held["ratio"]
    if held["verdict"] == SLOW:
        return "#f4b4b0"
    if ratio < threshold or held["verdict"] in (UNDECIDED, NOISY):
        return "#fde2b8"
    return "#d8f0d4" if ratio >= 1 else "#eef6ea"


STYLE = """
body { font-family: sans-serif; margin: 0 auto; max-width: 1180px; padding: 0 12px;
  color: #222; line-height: 1.4; overflow-wrap: break-word; }
.scroll { overflow-x: auto; max-width: 100%; }
table { border-collapse: collapse; font-size: 0.85em; margin: 0.5em 0; }
th, td { border: 1px solid #ccc; padding: 2px 6px; text-align: right; }
th { font-weight: normal; }
td { white-space: nowrap; }
th:first-child, td:first-child { text-align: left; }
.note { color: #555; font-size: 0.9em; }
@media (max-width: 699px) {
  table.nodes, table.nodes tbody, table.nodes tr { display: block; }
  table.nodes thead { display: none; }
  table.nodes tr { border: 1px solid #ccc; margin: 0 0 6px 0; padding: 2px 4px; }
  table.nodes td { display: inline-block; border: none; padding: 1px 10px 1px 0; }
  table.nodes td:first-child { display: block; font-weight: bold; }
  table.nodes td:not(:first-child)::before { content: attr(data-label) ": ";
    color: #555; }
}
"""


# korvane's own lines, in processor time, shown in one column: the lowest
# of the node's five.
KORVANE = "korvane/"


def cell(label, held, threshold):
    if held is None:
        return f'<td data-label="{e(label)}">–</td>'
    return (
        f'<td data-label="{e(label)}" style="background:{colour(held, threshold)}">'
        f"{held['ratio'] * 100:.1f} %</td>"
    )


def group_html(group, threshold):
    every = {f for node in group["nodes"].values() for f in node["figures"]}
    figures = sorted(f for f in every if not f.startswith(KORVANE))
    lowest = "korvane's lowest line"
    columns = ["node", "state"] + ([lowest] if len(figures) < len(every) else [])
    # A heading may break after its slash, so that a column is as wide as
    # its figures, not as its name.
    head = "".join(f"<th>{e(f).replace('/', '/<wbr>')}</th>" for f in columns + figures)
    rows = []
    for node, held in ordered(group):
        cells = [
            f"<td>{e(node)}</td>",
            f'<td data-label="state">{e(held["state"])}</td>',
        ]
        own = [h for f, h in held["figures"].items() if f.startswith(KORVANE)]
        if lowest in columns:
            mine = min(own, key=lambda h: h["ratio"]) if own else None
            cells.append(cell(lowest, mine, threshold))
        cells += [cell(f, held["figures"].get(f), threshold) for f in figures]
        rows.append("<tr>" + "".join(cells) + "</tr>")
    return (
        f"<h2>{e(group_head(group))}</h2>"
        f'<div class="scroll"><table class="nodes"><thead><tr>{head}</tr></thead>'
        f"<tbody>{''.join(rows)}</tbody></table></div>"
        + table(
            ["figure", "the fleet's median", "unit"],
            [
                [f, f"{m:,.2f}", group["units"].get(f, "")]
                for f, m in sorted(group["medians"].items())
            ],
        )
    )


def page(path, result):
    """The fleet's page: one file, nothing fetched, a row per node."""
    threshold = result["threshold"]
    out = [
        "<!DOCTYPE html>",
        '<html lang="en"><head><meta charset="utf-8">',
        '<meta name="viewport" content="width=device-width, initial-scale=1">',
        f"<title>korvane fleet: {len(result['nodes'])} nodes</title>",
        f"<style>{STYLE}</style></head><body>",
        f"<h1>korvane fleet: {len(result['nodes'])} nodes</h1>",
        "<p>"
        + e(" ".join(line.strip() for line in verdict_lines(result)[1:]))
        + "</p>",
        '<p class="note">Each cell: the node\'s figure over the median of its '
        f"processor's nodes; slow (red) where its interval lies wholly below "
        f"{threshold:.0%}, amber where it straddles it or lies below the median. "
        "Figures timed in processor time are shown, not judged (grey).</p>",
    ]
    for group in result["groups"]:
        out.append(group_html(group, threshold))
    out.append(
        f'<p class="note">Everything this page shows is in {e("fleet.json")} beside '
        "it.</p></body></html>"
    )
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


def check_line(node, held):
    """A node's one line against a saved reference: its state and the
    figure that shows it."""
    low = worst(held)
    if low is None:
        return f"{node}: no figure to hold against the reference"
    return (
        f"{node} {held['state']}: {low[0]} at {ratio_text(low[1])} of the "
        "reference's median"
    )
