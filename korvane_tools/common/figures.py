"""One figure of a picture or a table, measured in several passes: its
median, its range, and whether it was disturbed. Plain data, so that a
figure read back from a saved JSON is the figure that was measured."""

import statistics

PASSES = 3
# A point whose passes lie further apart than this share of its median was
# disturbed in one of them: it is marked, and its range drawn.
SPREAD = 0.10


class Point:
    """One point: its median, lowest and highest figure over the passes,
    and whether it was disturbed (its passes too far apart, or, for the
    threads, a thread that shared its CPU in every pass)."""

    def __init__(self, figures, shared=False, wall=None):
        self.figures = list(figures)
        self.median = statistics.median(self.figures)
        self.low = min(self.figures)
        self.high = max(self.figures)
        self.shared = shared
        # The same passes by the wall clock, where the figures are timed
        # otherwise (a one-thread benchmark, in CPU time).
        self.wall = list(wall) if wall else None

    @property
    def disturbed(self):
        return self.shared or self.high - self.low > SPREAD * self.median

    def json(self, scale=1.0):
        return {
            "median": self.median * scale,
            "min": self.low * scale,
            "max": self.high * scale,
            "passes": [f * scale for f in self.figures],
            "disturbed": self.disturbed,
            # A thread of it shared its CPU in every pass.
            "shared": self.shared,
            **({"wall_passes": [f * scale for f in self.wall]} if self.wall else {}),
        }

    def __repr__(self):
        return f"Point({self.figures}, shared={self.shared})"


def point(figure):
    """A Point back from the JSON of one (median, min, max, passes,
    disturbed, shared): a point marked disturbed stays so, whatever made
    it."""
    found = Point(
        figure.get("passes") or [figure["median"], figure["min"], figure["max"]],
        bool(figure.get("shared")),
    )
    if figure.get("disturbed") and not found.disturbed:
        found.shared = True
    return found
