"""Holding a figure against its target, and the run's verdict."""

from .exits import MET, MISSED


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
