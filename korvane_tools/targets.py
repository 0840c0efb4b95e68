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
        return verdict(self.missed, self.disturbed, met, quick, again)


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
