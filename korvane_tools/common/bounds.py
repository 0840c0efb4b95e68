"""What the core's adder allows a sum, and where a curve stops growing.
Plain arithmetic on measured limits, so that a test can check it on
made-up ones."""

# The ladder stops growing where no larger accumulator count beats a rung
# by more than this; more cores stop paying where a step grows by less.
GROWTH = 0.05


def latency_bound(lanes, accumulators, latency):
    """Floats per cycle of `accumulators` chains that each wait `latency`
    cycles for the adder."""
    return lanes * accumulators / latency


def throughput_cap(lanes, throughput):
    """Floats per cycle with every adder busy."""
    return lanes * throughput


def bound(lanes, accumulators, latency, throughput, load=None):
    """(floats per cycle, the limit that binds): the lowest of the latency
    bound, the throughput cap (where throughput is known) and, where given,
    the load rate in floats per cycle. On a tie the cap wins: the adders are
    full."""
    limits = []
    if throughput is not None:
        limits.append((throughput_cap(lanes, throughput), "throughput"))
    if load is not None:
        limits.append((load, "load"))
    limits.append((latency_bound(lanes, accumulators, latency), "latency"))
    return min(limits, key=lambda limit: limit[0])


def accumulators_needed(latency, throughput):
    """The accumulator count at which the latency line meets the cap."""
    return latency * throughput


def ladder_stop(ladder, growth=GROWTH):
    """The smallest accumulator count that no larger count beats by more
    than growth, from [(accumulators, floats per cycle)]."""
    rungs = sorted(ladder)
    for i, (count, rate) in enumerate(rungs):
        if all(later <= rate * (1 + growth) for _, later in rungs[i + 1 :]):
            return count
    return None


def stops_paying(rates, counts, growth=GROWTH):
    """The first thread count from which the next step grows by growth or
    less, from {count: rate}; None while every step grows more."""
    for here, there in zip(counts, counts[1:]):
        if rates[there] <= (1 + growth) * rates[here]:
            return here
    return None
