"""Measuring again the points a picture cannot use as they came: a point
of every core at once in which a thread shared its CPU in every pass
measured that other program as much as the kernel."""

import sys

REMEASURES = 3


def settle(measure, figures, is_off, say=None, name=str, why="far off"):
    """figures: {key: figure}, as measured once; measure(keys) gives fresh
    figures for those keys. The keys whose figure is_off(key, figure) are
    measured again, up to REMEASURES times, each named by name(key) on the
    way. Returns the figures, how often each key was measured again, and the
    keys still off after the last time."""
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
    still = [k for k in keys if is_off(k, figures[k])]
    return figures, times, still
