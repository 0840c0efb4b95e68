"""What a part is given to run with: the folder of korvane's programs, the
run's progress line, the random order of its rounds and its seed, and two
hooks: start(plan), where the part knows its steps, and ready(section,
data), where a section of its result is complete and can be shown."""

import os

from ..common.judge import MAX_ROUNDS


class Run:
    def __init__(self, bin, progress, rng, seed, start=None, ready=None, rounds=None):
        self.bin, self.progress, self.rng, self.seed = bin, progress, rng, seed
        # The most rounds a judgement takes.
        self.rounds = rounds or MAX_ROUNDS
        self.start = start or (lambda plan: None)
        self.ready = ready or (lambda section, data: None)

    def path(self, program):
        return os.path.join(self.bin, program)


# What a run of a part measures and holds: short passes and no target
# (quick), the targets that matter most, decided in minutes (check), or every
# target (full).
QUICK, CHECK, FULL = "quick", "check", "full"


def title(text, profile):
    """A picture's title; a quick run's says so, since it measured little
    and checked nothing, and a check's, which held its main targets only."""
    if profile == QUICK:
        return f"{text} (quick run: short, nothing checked)"
    if profile == CHECK:
        return f"{text} (a check: its main targets only)"
    return text
