"""A simulated shared host, for the judge's tests: the rate every program
gets moves with the host's, as on this project's machines.

At time t (seconds) a program of true rate r runs at r x factor(t):

  slow    a drift of +-slow over minutes (a sine of period `period`, its
          phase drawn at random)
  fast    each second its own factor, uniform within +-fast
  spikes  in a share `spikes` of the seconds the rate drops by `depth`
  steady  a steady climb (or fall) of `steady` per second

A run of a side takes `seconds` plus `overhead` (starting the program,
making its set), and measures the mean factor over its `seconds`, times
its own noise of +-noise. A run shares its CPU with something else with
probability `shared`: it is then slower by half, and says so.
"""

import math

from korvane_tools.common.judge import Sample


class Host:
    def __init__(
        self,
        rng,
        slow=0.10,
        period=240.0,
        fast=0.05,
        spikes=0.02,
        depth=0.3,
        steady=0.0,
        noise=0.01,
        shared=0.0,
        seconds=0.4,
        overhead=0.3,
    ):
        self.rng = rng
        self.slow, self.period, self.fast = slow, period, fast
        self.spikes, self.depth, self.steady = spikes, depth, steady
        self.noise, self.shared = noise, shared
        self.seconds, self.overhead = seconds, overhead
        self.phase = rng.uniform(0, 2 * math.pi)
        self.t = 0.0
        self.each_second = {}

    def second(self, s):
        if s not in self.each_second:
            f = 1 + self.rng.uniform(-self.fast, self.fast)
            if self.rng.random() < self.spikes:
                f *= 1 - self.depth
            self.each_second[s] = f
        return self.each_second[s]

    def factor(self, t):
        slow = 1 + self.slow * math.sin(2 * math.pi * t / self.period + self.phase)
        return slow * self.second(int(t)) * (1 + self.steady * t)

    def run(self, rate):
        """One run of a program of true rate `rate`: a Sample."""
        self.t += self.overhead
        steps = 8
        mean = (
            sum(
                self.factor(self.t + self.seconds * (i + 0.5) / steps)
                for i in range(steps)
            )
            / steps
        )
        self.t += self.seconds
        value = rate * mean * (1 + self.rng.uniform(-self.noise, self.noise))
        if self.rng.random() < self.shared:
            return Sample(value * 0.5, shared=True)
        return Sample(value)

    def side(self, rate):
        """A side of rounds: measure() of a program of true rate `rate`."""
        return lambda: self.run(rate)
