"""Measuring again what lies far off: on a shared machine a figure far from
its partner says that something else ran on the CPU, not that one side is
that much faster."""

import sys

# A share beyond these is no measurement of the code but of a disturbance.
FAR_OFF = (0.90, 1.10)
REMEASURES = 3


def far_off(share):
    return not FAR_OFF[0] <= share <= FAR_OFF[1]


def settle(measure, figures, is_off, say=None, name=str, why="far off"):
    """figures: {key: figure}, as measured once; measure(keys) gives fresh
    figures for those keys. The keys whose figure is_off(key, figure) are
    measured again, up to REMEASURES times, each named by name(key) on the
    way. Returns the figures, how often each key was measured again, and the
    keys still off: disturbed."""
    figures = dict(figures)
    keys = list(figures)
    times = dict.fromkeys(keys, 0)
    for _ in range(REMEASURES):
        off = [k for k in keys if is_off(k, figures[k])]
        if not off:
            break
        text = f"{why}, measuring again: {', '.join(name(k) for k in off)}"
        (say or (lambda t: print(t, file=sys.stderr)))(text)
        figures.update(measure(off))
        for k in off:
            times[k] += 1
    disturbed = [k for k in keys if is_off(k, figures[k])]
    return figures, times, disturbed


def remark(times, disturbed):
    """The note on one figure: measured again, and whether it settled."""
    if disturbed:
        return f"  disturbed (far off, measured again {times}x)"
    return f"  re-measured {times}x" if times else ""
