"""One judge for every ratio a run holds against a target.

On a shared machine the rate of every program moves with the host's, by
about a tenth from one second to the next, so a figure measured once, or
the median of a few taken seconds apart, says as much about the moment as
about the code. The judge runs rounds instead: in each round every side
runs once, back to back, in an order drawn at random, so that a drift
favours no side. Each round gives one ratio per pair of sides; the figure
is the median of the rounds' ratios, with a distribution-free confidence
interval from their order statistics. Rounds go on until every interval
lies wholly on one side of its target, or the cap is reached:

  met        the interval at or above the target (or inside its range)
  missed     the interval wholly below it (or wholly outside the range)
  undecided  it still straddles the target after the last round

A round in which a side shared its CPUs with something else is run again
and not counted. Everything here is plain arithmetic on what the sides
return, so that a test can feed it a simulated machine.
"""

import math
import statistics


MET, MISSED, UNDECIDED = "met", "missed", "undecided"
CONFIDENCE = 0.95
# The fewest rounds whose order statistics give a 95 % interval of the
# median at all: with five, even the lowest and highest of them cover it
# only with 94 %.
MIN_ROUNDS = 6
MAX_ROUNDS = 25
# A median this far from 1 is no reason to stop early: a moment of another
# program on the CPU looks so, and more rounds dilute it.
FAR_OFF = (0.90, 1.10)
FAR_ROUNDS = 12
# Rounds run again because a side shared its CPUs, at most, in one
# judgement: beyond that the machine is too busy to judge on.
MAX_SHARED = 25


class Sample:
    """What one side's run gives: its rate, and whether it shared its CPUs
    with something else while it ran."""

    def __init__(self, value, shared=False, extra=None, busy=None):
        self.value, self.shared, self.extra = value, shared, extra or {}
        # Where shared: {cpu: the share of its time another program took}.
        self.busy = busy or {}

    def __repr__(self):
        return f"Sample({self.value!r}, shared={self.shared})"


def ranks(n, confidence=CONFIDENCE):
    """The 1-based ranks (low, high) of the order statistics that bound a
    distribution-free interval of the median of n values: low is the
    largest k with P(B <= k - 1) <= (1 - confidence) / 2, B binomial with
    n trials of 1/2, and high is n + 1 - k. None where n is too few for
    any such interval."""
    tail = (1 - confidence) / 2
    below, k = 0, 0
    while k < n:
        below += math.comb(n, k)
        if below / 2**n > tail:
            break
        k += 1
    return (k, n + 1 - k) if k >= 1 else None


def coverage(n, confidence=CONFIDENCE):
    """The probability that the interval of ranks(n) covers the median."""
    low, _ = ranks(n, confidence)
    return 1 - 2 * sum(math.comb(n, j) for j in range(low)) / 2**n


def interval(values, confidence=CONFIDENCE):
    """(low, high) of the median of values, or None for too few."""
    found = ranks(len(values), confidence)
    if found is None:
        return None
    ordered = sorted(values)
    return ordered[found[0] - 1], ordered[found[1] - 1]


class AtLeast:
    """Met where the interval lies at or above target, missed where it lies
    wholly below."""

    def __init__(self, target):
        self.target = target

    def decide(self, low, high):
        if low >= self.target:
            return MET
        if high < self.target:
            return MISSED
        return None

    def final(self, low, high):
        return self.decide(low, high) or UNDECIDED

    def margin(self, low, high):
        """How far the interval lies above the target (below: negative)."""
        return low / self.target - 1 if self.target else None

    def distance(self, median):
        """How far a median lies from where the outcome changes."""
        return abs(median - self.target)

    def text(self):
        return f"at least {self.target:.0%}"


class Within:
    """Met where the interval lies inside [low, high], missed where it lies
    wholly outside."""

    def __init__(self, low, high):
        self.low, self.high = low, high

    def decide(self, low, high):
        if self.low <= low and high <= self.high:
            return MET
        if high < self.low or low > self.high:
            return MISSED
        return None

    def final(self, low, high):
        return self.decide(low, high) or UNDECIDED

    def margin(self, low, high):
        """How far the interval lies inside the range, at its nearer end."""
        return min(low / self.low - 1, self.high / high - 1)

    def distance(self, median):
        return min(abs(median - self.low), abs(self.high - median))

    def text(self):
        return f"within {self.low:.0%} to {self.high:.0%}"


class Ratio:
    """One ratio of two sides' figures in the same rounds, held against
    its rule. A side that gives several figures at once (a dict: korvane's
    five kernels from one run) is named with the figure's key, (side,
    key)."""

    def __init__(self, numerator, denominator, rule, stops=True, expect=1.0):
        self.numerator, self.denominator, self.rule = numerator, denominator, rule
        # A ratio that does not stop the rounds is only read off them.
        self.stops = stops
        # What the ratio comes to where nothing disturbs it: 1 for two
        # programs that should sum alike; far from it, more rounds.
        self.expect = expect


def spread(values):
    """How far a series of rounds moved from round to round: its
    interquartile range as a share of its median; None for fewer than four."""
    if len(values) < 4:
        return None
    low, _, high = statistics.quantiles(values, n=4)
    return (high - low) / statistics.median(values)


# The 95 % interval of the median of n rounds whose interquartile range is
# iqr lies about HALF_WIDTH x iqr / sqrt(n) on each side of it, for a normal
# spread (1.96 x sqrt(pi / 2), the median's own error, over 1.349, the
# interquartile range of one).
HALF_WIDTH = 1.96 * math.sqrt(math.pi / 2) / 1.349
# An interval wider than this, in points of the ratio, says as much about the
# host as about the code: a one-CPU pair's is about 5 to 10 wide here.
WIDE = 0.15


def rounds_needed(ratio_spread, median, distance):
    """The rounds whose interval, at the ratios' spread, would lie wholly on
    one side of a target distance from their median; None where the median
    lies on the target itself."""
    if not distance or ratio_spread is None:
        return None
    return math.ceil((HALF_WIDTH * ratio_spread * median / distance) ** 2)


def whose(name):
    """'likwid-bench's', 'huge pages''."""
    return name + ("'" if name.endswith("s") else "'s")


def label(side):
    return side[0] if isinstance(side, tuple) else side


class Judged:
    """One ratio's outcome: the rounds' ratios, their median and interval,
    the outcome against the rule, and where it is undecided or its interval
    wide, why, in figures: each side's own spread over the rounds and the
    rounds that spread would need. sides: {side: its figure in each round};
    busy: the CPUs another program kept busy in rounds run again."""

    def __init__(self, ratio, values, sides=None, busy=None, shared=0):
        self.ratio, self.values = ratio, list(values)
        self.rounds = len(self.values)
        self.median = statistics.median(self.values) if self.values else None
        found = interval(self.values)
        self.low, self.high = found if found else (None, None)
        self.sides = sides or {}
        self.busy, self.shared = busy or {}, shared

    # What the cause says is read only where it is said: the rounds ask
    # decided() after every one.
    @property
    def spreads(self):
        return {label(s): spread(v) for s, v in self.sides.items()}

    @property
    def ratio_spread(self):
        return spread(self.values)

    @property
    def needed(self):
        if not self.values:
            return None
        needed = rounds_needed(
            self.ratio_spread, self.median, self.ratio.rule.distance(self.median)
        )
        # No fewer than the judge takes before it stops.
        far = far_off(self.median / self.ratio.expect)
        least = FAR_ROUNDS if far else MIN_ROUNDS
        return None if needed is None else max(needed, least)

    @property
    def outcome(self):
        if self.low is None:
            return UNDECIDED
        return self.ratio.rule.final(self.low, self.high)

    def margin(self):
        """How far the interval lies on the good side of the target."""
        if self.low is None:
            return None
        return self.ratio.rule.margin(self.low, self.high)

    def decided(self):
        if self.low is None:
            return False
        if self.rounds < FAR_ROUNDS and far_off(self.median / self.ratio.expect):
            return False
        return self.ratio.rule.decide(self.low, self.high) is not None

    def wide(self):
        return self.low is not None and self.high - self.low > WIDE

    def spread_text(self):
        """'likwid-bench's own rounds spread 31 %, korvane_bench's 12 %, their
        ratios 18 %': the reference's first."""
        named = [(n, v) for n, v in self.spreads.items() if v is not None]
        said = [
            f"{whose(name)} own rounds spread {value * 100:.0f} %"
            if not said_before
            else f"{whose(name)} {value * 100:.0f} %"
            for said_before, (name, value) in enumerate(named)
        ]
        if self.ratio_spread is not None:
            said.append(f"their ratios {self.ratio_spread * 100:.0f} %")
        return ", ".join(said)

    def cause(self):
        """Why the outcome is undecided, or its interval wide, in figures;
        None where neither is so."""
        if not self.rounds:
            busy = busy_text(self.busy)
            return (
                f"no round counted: all {self.shared} run again, their CPUs shared"
                + (f" ({busy})" if busy else "")
            )
        spread = self.spread_text()
        if self.outcome == UNDECIDED:
            if self.needed is None:
                return f"{spread}: its median lies on the target"
            return f"{spread}: about {self.needed} rounds would decide it"
        if self.wide():
            width = (self.high - self.low) * 100
            return f"its interval {width:.0f} points wide, the host's: {spread}"
        return None

    def figure(self):
        """'98.7 % [95.9, 101.2]': the median and its interval."""
        if self.low is None:
            return "no figure"
        return (
            f"{self.median * 100:.1f} % [{self.low * 100:.1f}, {self.high * 100:.1f}]"
        )

    def text(self, what):
        """'98.7 % [95.9, 101.2] of what, 9 rounds'."""
        return f"{self.figure()} of {what}, {self.rounds} rounds"

    def json(self):
        return {
            "median": self.median,
            "low": self.low,
            "high": self.high,
            "rounds": self.rounds,
            # The coverage of an interval of this many rounds, had their
            # number been fixed: the rounds stop once it decides, so over
            # many runs an interval covers the true ratio less often (see
            # docs/judging.md for how often on this machine).
            "coverage_if_rounds_fixed": (
                coverage(self.rounds) if self.low is not None else None
            ),
            "target": self.ratio.rule.text(),
            "outcome": self.outcome,
            "ratios": self.values,
            "spread": self.spreads,
            "ratio_spread": self.ratio_spread,
            "rounds_needed": self.needed,
            "busy": {str(cpu): share for cpu, share in self.busy.items()},
            "cause": self.cause(),
        }


def busy_text(busy):
    """'CPU 3 95 %, CPU 7 100 % busy with other programs', the busiest first."""
    if not busy:
        return ""
    cpus = sorted(busy, key=lambda c: -busy[c])
    return (
        ", ".join(f"CPU {c} {busy[c] * 100:.0f} %" for c in cpus)
        + " busy with other programs"
    )


def far_off(ratio):
    return not FAR_OFF[0] <= ratio <= FAR_OFF[1]


class Judgement:
    """The rounds of one judgement: every side's figure in each counted
    round, the order they ran in, the rounds run again, and each ratio's
    outcome."""

    def __init__(self, sides, ratios, seed):
        self.sides, self.ratios, self.seed = sides, ratios, seed
        self.figures = {name: [] for name in sides}
        self.extras = {name: [] for name in sides}
        self.orders = []
        self.shared = 0
        # The CPUs other programs kept busy in rounds run again: {cpu: the
        # most of its time they took}.
        self.busy = {}

    def values(self, side):
        """A side's figure in each counted round; side is a name, or (name,
        key) for one figure of a side that gives several."""
        name, key = side if isinstance(side, tuple) else (side, None)
        return [v if key is None else v[key] for v in self.figures[name]]

    def judged(self, name):
        r = self.ratios[name]
        num, den = self.values(r.numerator), self.values(r.denominator)
        return Judged(
            r,
            [a / b for a, b in zip(num, den)],
            {r.denominator: den, r.numerator: num},
            self.busy,
            self.shared,
        )

    def __getitem__(self, name):
        return self.judged(name)

    def moved(self, side):
        """How far a side's own rate moved over the rounds: (highest -
        lowest) / median, the machine's drift as that side saw it."""
        values = self.values(side)
        if len(values) < 2:
            return 0.0
        return (max(values) - min(values)) / statistics.median(values)

    def median(self, side):
        values = self.values(side)
        return statistics.median(values) if values else None

    @property
    def rounds(self):
        return len(self.orders)

    def json(self):
        return {
            "seed": self.seed,
            "rounds": self.rounds,
            "rounds_run_again": self.shared,
            "orders": self.orders,
            "sides": self.figures,
            "ratios": {name: self.judged(name).json() for name in self.ratios},
        }


def judge(
    sides,
    ratios,
    rng,
    seed=None,
    on_round=None,
    min_rounds=MIN_ROUNDS,
    max_rounds=MAX_ROUNDS,
):
    """Runs rounds of sides ({name: measure}, measure() giving a Sample)
    in random orders drawn from rng, until every ratio ({name: Ratio})
    that stops the rounds is decided (after min_rounds at least),
    max_rounds rounds are counted, or MAX_SHARED rounds were run again.
    on_round, where given, is called after each round with the Judgement
    so far. Returns the Judgement."""
    found = Judgement(sides, ratios, seed)
    names = list(sides)
    while found.rounds < max_rounds and found.shared < MAX_SHARED:
        order = rng.sample(names, len(names))
        samples = {name: sides[name]() for name in order}
        if any(s.shared for s in samples.values()):
            found.shared += 1
            for s in samples.values():
                for cpu, share in s.busy.items():
                    found.busy[cpu] = max(found.busy.get(cpu, 0.0), share)
        else:
            found.orders.append(order)
            for name, s in samples.items():
                found.figures[name].append(s.value)
                found.extras[name].append(s.extra)
        if on_round:
            on_round(found)
        if found.rounds >= min_rounds and all(
            found.judged(n).decided() for n, r in ratios.items() if r.stops
        ):
            break
    return found
