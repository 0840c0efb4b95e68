"""The targets a run holds its figures against, each with its outcome:
what a run judged, its exit status, and the worst of it."""

from .exits import MET, MISSED
from .judge import MET as OK, MISSED as SHORT, UNDECIDED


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
        figure = judged.text(of)
        cause = judged.cause()
        if cause:
            # Why it is undecided, or its interval wide, in figures.
            figure += f"; {cause}"
        return self.record(
            what,
            judged.ratio.rule.text(),
            figure,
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
        return groups(self.entries)


def groups(entries):
    """[(group, its entries)] of a tally's entries, in the order they were
    filed."""
    found = {}
    for e in entries:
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
