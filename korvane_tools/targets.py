"""Holding a figure against its target, and the run's verdict."""

from .exits import MET, MISSED
from .remeasure import far_off

# What one figure makes of its target, once measured again where it was
# far off.
OK, SHORT, DISTURBED = "met", "missed", "disturbed"


def outcome(share, floor=None, spread=None):
    """A share (ours / theirs) against its target: at least floor, or
    within spread of 1. Far off (remeasure.far_off) it is disturbed, whatever
    the target: that far, something else ran on the CPU."""
    if far_off(share):
        return DISTURBED
    if floor is not None and share < floor:
        return SHORT
    if spread is not None and not 1 - spread <= share <= 1 + spread:
        return SHORT
    return OK


class Tally:
    """The targets a run missed and the figures that stayed disturbed, each
    as the text that names it."""

    def __init__(self):
        self.missed = []
        self.disturbed = []
        # Figures that stayed apart where that is no target: said, not judged.
        self.named = []

    def judge(self, text, share, floor=None, spread=None, shared=False):
        """Files one figure under its outcome (see outcome); shared: it was
        disturbed however it came out. Returns the outcome."""
        judged = DISTURBED if shared else outcome(share, floor, spread)
        if judged == DISTURBED:
            self.disturbed.append(text)
        elif judged == SHORT:
            self.missed.append(text)
        return judged

    def verdict(self, met, quick=False, again="a quiet CPU (--cpu N)"):
        if self.named:
            print(
                "named, not judged (the picture's point apart from its pair after "
                "measuring again): " + "; ".join(self.named)
            )
        return verdict(self.missed, self.disturbed, met, quick, again)


class Pair:
    """korvane_avx_4loop against likwid-bench's sum_sp_avx at one set, each a
    median of alternated runs: korvane_bench with huge pages (as its points
    are measured), korvane_bench with the system's own pages (as
    likwid-bench has them), likwid-bench; and whether a thread of
    korvane_bench shared its CPU."""

    def __init__(self, huge, system, likwid, shared=False):
        self.huge, self.system, self.likwid, self.shared = huge, system, likwid, shared

    def share(self):
        """The target's share: both sides with the same pages, so that
        what huge pages give korvane_bench is no advantage over likwid-bench."""
        return self.system / self.likwid

    def off(self, point, floor, near):
        """Whether the pair is to be measured again: its share misses floor
        or lies far off, the figure with huge pages lies further than near
        from its point, or a thread shared its CPU."""
        return (
            self.shared
            or outcome(self.share(), floor) != OK
            or abs(self.huge / point - 1) > near
        )

    def judge(self, which, point, floor, near, tally, point_target=True):
        """Files the pair's targets: its share at floor or more, and its figure
        with huge pages within near of the picture's point, which is measured
        with them. Where the point is no target (point_target false), a
        point that far is named, not judged."""
        share = self.share()
        tally.judge(
            f"{which}: {share:.1%} of likwid-bench", share, floor, shared=self.shared
        )
        away = self.huge / point - 1
        if abs(away) > near:
            text = (
                f"{which}: the pair's {self.huge / 1e9:.1f} GB/s lies {away:+.0%} from "
                f"its point's {point / 1e9:.1f}"
            )
            (tally.disturbed if point_target else tally.named).append(text)
        return share


def verdict(missed, disturbed, met, quick=False, again="a quiet CPU (--cpu N)"):
    """Prints the run's last lines and returns its exit status: met, the
    text for all targets met; missed and disturbed, the texts of the
    targets missed and of the figures that stayed far off."""
    if quick:
        print("targets: not checked (--quick)")
        return MET
    if disturbed:
        print(
            "disturbed, so not judged (far off after measuring again; run "
            f"again on {again}): " + "; ".join(disturbed)
        )
    if missed:
        print("targets missed: " + "; ".join(missed))
    if missed or disturbed:
        return MISSED
    print("targets met: " + met)
    return MET
