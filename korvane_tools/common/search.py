"""The memory set, found by the judge: twice a set held against the set in
rounds, doubling while twice it is shown slower, until it is shown within
5 % of it."""

from .exits import BenchmarkError
from .judge import MAX_ROUNDS, MET, AtLeast, Ratio, judge

# Twice the set at this share of the set's rate or more: the rate has stopped
# falling with the size, so the set lies beyond the caches.
MEMORY_SHARE = 0.95


def search(
    measure,
    start,
    sizes,
    rng,
    seed=None,
    on_start=None,
    on_step=None,
    on_round=None,
    max_rounds=MAX_ROUNDS,
):
    """The memory set, from start: twice the set S against S in rounds
    (measure(size) gives the side of one size), doubling while the rounds
    show twice S more than 5 % slower (rate(2S) / rate(S) wholly below
    0.95), stopping at S where they show it within 5 % (wholly at or above
    0.95), and doubling again where they cannot tell, since a larger set is
    never less memory. sizes: every size that may be tried; on_start and
    on_step, where given, see each step's sizes before and its step and
    judged ratio after it is judged. Returns (bytes, found: whether
    shown, steps: one per pair of sizes, why it stopped short: the text of
    a size that could not be had, or None)."""
    steps, here = [], start
    while 2 * here in sizes:
        there = 2 * here
        if on_start:
            on_start(here, there)
        try:
            found = judge(
                {"set": measure(here), "twice": measure(there)},
                {"twice": Ratio("twice", "set", AtLeast(MEMORY_SHARE))},
                rng,
                seed,
                on_round,
                max_rounds=max_rounds,
            )
        except BenchmarkError as e:
            return here, False, steps, str(e)
        step = {"bytes": here, "twice": there, **found.json()}
        steps.append(step)
        if on_step:
            on_step(step, found["twice"])
        if not found.rounds:
            # No evidence either way: a larger set would be tried on none.
            return here, False, steps, found["twice"].cause()
        if found["twice"].outcome == MET:
            return here, True, steps, None
        here = there
    return here, False, steps, None
