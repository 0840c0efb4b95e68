"""A simulated host fitted to this project's machine, for the judge's tests:
the rounds of real judgements recorded here (fixtures/rounds.json, each
round korvane_bench's and likwid-bench's figure of one pair), one host
for a one-core pair and one for a pair on every core, resampled with a
seed.

A host holds each recorded round's two figures, the first side's scaled so
that the ratios of its judgement's rounds have a median of 1 (the pairs
recorded were two programs that sum alike; what they came to moved by a few
points from one judgement to the next, minutes apart, as the host's load
did), then by the true share simulated. A
judgement on it takes the rounds of one recorded judgement from a random
round on, in their order (so that the drift from one round to the next is
the machine's), and on into the next judgement recorded: each side's run
gives its figure of that round, the two sides of a round one round's
pair."""

import json
import statistics

from conftest import fixture_path
from korvane_tools.common.judge import Sample

with open(fixture_path("rounds.json")) as f:
    HOSTS = json.load(f)["hosts"]


class Fitted:
    def __init__(self, rng, host, share):
        self.rounds = []
        for rounds in HOSTS[host]["rounds"]:
            scale = share / statistics.median(a / b for a, b in rounds)
            self.rounds += [(a * scale, b) for a, b in rounds]
        self.start = rng.randrange(len(self.rounds))
        self.taken = {}

    def side(self, which):
        """measure() of one side: 0, korvane_bench's, or 1, likwid-bench's."""

        def measure():
            n = self.taken.get(which, 0)
            self.taken[which] = n + 1
            return Sample(self.rounds[(self.start + n) % len(self.rounds)][which])

        return measure
