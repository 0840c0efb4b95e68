"""The targets a run holds its figures against, each with its outcome, and
the run's verdict and exit status."""

from .exits import MET, MISSED
from .judge import MISSED as SHORT, UNDECIDED


class Tally:
    """Every target a run judged: what was held against what, the target,
    the figure (a judged ratio: its median, interval and rounds) and the
    outcome; and figures that are no target but are said (named)."""

    def __init__(self):
        self.entries = []
        self.named = []

    def add(self, what, judged, of):
        """Files a judged ratio (judge.Judged) of `what` against `of`."""
        return self.record(
            what,
            judged.ratio.rule.text(),
            judged.text(of),
            judged.outcome,
            judged.json(),
        )

    def record(self, what, target, figure, outcome, detail=None):
        """Files a target judged otherwise: its texts and outcome."""
        self.entries.append(
            {
                "what": what,
                "target": target,
                "figure": figure,
                "outcome": outcome,
                "detail": detail,
            }
        )
        return outcome

    def miss(self, what, why):
        """A target that could not be judged at all here: missed."""
        return self.record(what, "", why, SHORT)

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

    def verdict(self, met, quick=False, again="when the machine is quieter"):
        """Prints the run's last lines and returns its exit status: met, the
        text for all targets met; again, what to do where one is
        undecided."""
        if quick:
            print("targets: not checked (--quick)")
            return MET
        if self.named:
            print("named, not judged: " + "; ".join(self.named))
        if self.undecided:
            print(
                "undecided (the interval still straddles its target after the last "
                f"round; run again {again}): " + "; ".join(self.undecided)
            )
        if self.missed:
            print("targets missed: " + "; ".join(self.missed))
        if self.missed or self.undecided:
            return MISSED
        print("targets met: " + met)
        return MET
