"""The targets a run holds its figures against, each with its outcome, and
the verdict that closes a run: one line per part, the exit status and
what it means, and the next step that applies."""

import textwrap

from .exits import MET, MISSED
from .judge import MET as OK, MISSED as SHORT, UNDECIDED

# The longest line a run prints, so that a terminal of any width shows it
# whole.
WIDTH = 100


class Tally:
    """Every target a run judged, in groups (the targets against korvane,
    those against likwid-bench, ...): what was held against what, the
    target, the figure (a judged ratio: its median, interval and rounds),
    the outcome, and how far it lies on the good side of its target; and
    figures that are no target but are said (named)."""

    def __init__(self):
        self.entries = []
        self.named = []
        # The group the next targets go into.
        self.group = ""

    def add(self, what, judged, of, moved=None):
        """Files a judged ratio (judge.Judged) of `what` against `of`;
        moved, where given, is how far `of`'s own rate moved over the
        rounds."""
        return self.record(
            what,
            judged.ratio.rule.text(),
            judged.text(of),
            judged.outcome,
            judged.margin(),
            dict(judged.json(), moved=moved, of=of),
        )

    def record(
        self, what, target, figure, outcome, margin=None, detail=None, group=None
    ):
        """Files a target: its texts, its outcome and how far it lies on
        the good side of its target (a share: -0.05 is 5 % short); into
        group, or the tally's own."""
        self.entries.append(
            {
                "group": self.group if group is None else group,
                "what": what,
                "target": target,
                "figure": figure,
                "outcome": outcome,
                "margin": margin,
                "detail": detail,
            }
        )
        return outcome

    def miss(self, what, why, group=None):
        """A target that could not be judged at all here: missed."""
        return self.record(what, "", why, SHORT, group=group)

    def of(self, outcome):
        return [e for e in self.entries if e["outcome"] == outcome]

    @property
    def missed(self):
        return [f"{e['what']}: {e['figure']}" for e in self.of(SHORT)]

    @property
    def undecided(self):
        return [f"{e['what']}: {e['figure']}" for e in self.of(UNDECIDED)]

    def json(self):
        return {"judged": self.entries, "named": self.named}

    def groups(self):
        """[(group, its entries)], in the order they were filed."""
        found = {}
        for e in self.entries:
            found.setdefault(e["group"], []).append(e)
        return list(found.items())


def status_of(entries, quick=False):
    if quick or all(e["outcome"] == OK for e in entries):
        return MET
    return MISSED


def worst(entries):
    """(outcome, entry): the worst outcome among entries and, within it, the
    entry furthest short of its target (or, where all were met, the one
    closest to it); (None, None) where there are none."""
    for outcome in (SHORT, UNDECIDED, OK):
        found = [e for e in entries if e["outcome"] == outcome]
        if found:
            margins = [e["margin"] if e["margin"] is not None else 0 for e in found]
            return outcome, found[margins.index(min(margins))]
    return None, None


def part_line(label, entries):
    """One part's line of the verdict: its outcome, how many of its targets
    came out so, and its worst figure."""
    outcome, e = worst(entries)
    if outcome is None:
        return f"{label}: no target"
    n = sum(x["outcome"] == outcome for x in entries)
    count = (
        f"all {n} targets" if n == len(entries) else f"{n} of {len(entries)} targets"
    )
    which = "the closest" if outcome == OK else "the worst"
    text = f"{label}: {outcome}, {count}; {which}: {e['what']}: {e['figure']}"
    if e["target"]:
        text += f" (target {e['target']})"
    moved = (e.get("detail") or {}).get("moved")
    if outcome == UNDECIDED and moved is not None:
        text += f"; {e['detail']['of']}'s own rate moved {moved:.0%} over the rounds"
    return text


def wrapped(text, indent="  ", more="    "):
    return textwrap.wrap(
        text,
        WIDTH,
        initial_indent=indent,
        subsequent_indent=more,
        break_on_hyphens=False,
    )


def verdict_lines(name, groups, quick=False, advice=None, status=True):
    """The verdict that closes a run, as lines: one line per part (groups:
    [(label, entries)]), the exit status and its meaning, and the next
    step that applies (advice: {outcome: text}); the parts only where
    status is false (a saved run's verdict, shown by a command that exits
    with its own)."""
    lines = [f"verdict of {name}:"]
    if quick:
        lines += wrapped("targets: not checked (--quick: it shows that the run works)")
        if status:
            lines += wrapped("exit status 0: the run is complete")
        return lines
    entries = [e for _, group in groups for e in group]
    for label, group in groups:
        lines += wrapped(part_line(label or name, group))
    outcomes = {e["outcome"] for e in entries}
    if not entries:
        lines += wrapped("no target was judged")
    if not status:
        return lines
    if outcomes <= {OK}:
        lines += wrapped("exit status 0: every target met")
        return lines
    said = [o for o in (SHORT, UNDECIDED) if o in outcomes]
    lines += wrapped(
        "exit status 1: "
        + " and ".join(
            {
                SHORT: "a target missed (the interval wholly short of it)",
                UNDECIDED: "a target undecided (the interval still across it after "
                "the last round: the machine moved too much to tell)",
            }[o]
            for o in said
        )
    )
    for o in said:
        if (advice or {}).get(o):
            lines += wrapped(f"next: {advice[o]}")
    return lines
