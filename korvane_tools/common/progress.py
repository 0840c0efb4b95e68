"""Where a long run is, on standard error: on a terminal one line kept up to
date with the phase, its step, how many there are and the time left, of
the whole run where it planned its steps; elsewhere (a log, a pipe) one
line when each phase starts, and nothing more.

A run plans its steps by kind (a point of the sweep, a round of a pair
against likwid-bench, ...), each kind with the seconds one takes on this
project's machines (SECONDS, measured in full runs); the plan gives the
time a run announces at its start. Rounds go on until they decide, and
points are measured again where they came out unusable: a phase that
takes more steps than planned grows the whole run's count, and its time
left, and one that takes fewer shrinks them."""

import sys
import time

# Seconds one step of each kind takes, as full runs on this project's
# machines took them (15 CPUs of a shared AMD EPYC): a benchmark of one
# pass over the points, or one round of a judgement, all its sides.
SECONDS = {
    "korvane": 7.5,
    "detect": 0.2,
    "sweep point": 0.37,
    "thread point": 0.93,
    "limits 16k": 0.57,
    "limits level": 0.36,
    "load_avx": 7.7,
    "round: korvane": 19.5,
    "round: top": 1.4,
    "round: pair": 3.9,
    "round: thread pair": 5.0,
    "round: 16k pair": 2.7,
    "round: search": 2.2,
    "round: levels": 2.2,
}
# The rounds a judgement is planned with; it takes from 6 to 25, and on
# this project's shared machines most took 12 to 25 in full runs.
ROUNDS = 18


def duration(seconds):
    """A time left as people say it: 40 s, 3 min, 1 h 05 min."""
    seconds = int(seconds + 0.5)
    if seconds < 60:
        return f"{seconds} s"
    if seconds < 3600:
        return f"{(seconds + 30) // 60} min"
    return f"{seconds // 3600} h {seconds % 3600 // 60:02d} min"


def planned_seconds(plan):
    """The seconds a plan ([(kind, steps)]) takes."""
    return sum(steps * SECONDS[kind] for kind, steps in plan)


class Progress:
    def __init__(self, name, stream=None, clock=time.monotonic):
        self.name = name
        self.stream = stream or sys.stderr
        self.tty = self.stream.isatty()
        self.clock = clock
        self.title, self.steps, self.done, self.start = "", 0, 0, 0.0
        self.kind, self.planned = None, 0
        self.shown = False
        # Where the run is among its parts (korvane_report's), before each
        # phase's title.
        self.heading = ""
        # The whole run's plan, where it made one: its steps and their
        # seconds, and those done.
        self.total_steps = self.total_seconds = None
        self.all_steps, self.all_seconds = 0, 0.0
        self.began = clock()
        # What each kind of step took in this run: {kind: [steps, seconds]}.
        self.took = {}

    def plan(self, plan):
        """The run's steps by kind, [(kind, steps)]: from now on the line
        counts them all and gives the time left of the whole run."""
        self.total_steps = sum(steps for _, steps in plan)
        self.total_seconds = planned_seconds(plan)
        self.all_steps, self.all_seconds = 0, 0.0
        self.began = self.clock()

    def phase(self, title, steps, kind=None):
        """A phase of the run of so many steps begins; kind, where given, is
        what its steps are (SECONDS), as the run's plan counts them."""
        self.end()
        self.title, self.steps, self.done = self.heading + title, steps, 0
        self.kind, self.planned = kind, steps
        self.start = self.clock()
        if self.tty:
            self.draw()
        else:
            unit = "step" if steps == 1 else "steps"
            print(f"{self.name}: {self.title} ({steps} {unit})", file=self.stream)

    def end(self):
        """The phase is over: the whole run's count takes the steps it took,
        more or fewer than it planned."""
        if self.kind and self.total_steps is not None:
            extra = self.done - self.planned
            self.total_steps += extra
            self.total_seconds += extra * SECONDS[self.kind]
        if self.kind:
            took = self.took.setdefault(self.kind, [0, 0.0])
            took[0] += self.done
            took[1] += self.clock() - self.start
        self.kind, self.planned = None, 0

    def step(self, _=None):
        """One step of the phase is done."""
        self.done += 1
        self.steps = max(self.steps, self.done)
        self.all_steps += 1
        if self.kind:
            self.all_seconds += SECONDS[self.kind]
        if self.tty:
            self.draw()

    def round(self, found=None):
        """A round of a judgement is done, counted or run again: rounds go
        on until they decide, so one more may follow, and the line never
        stands at its last step while one runs."""
        self.step()
        self.steps = max(self.steps, self.done + 1)
        if self.tty:
            self.draw()

    def over(self):
        """The steps the phase has taken beyond its plan."""
        return max(0, self.done - self.planned) if self.kind else 0

    def left(self):
        """The time left of the whole run: its planned seconds not yet
        done, at the pace this run has kept so far."""
        extra = self.over() * SECONDS[self.kind] if self.kind else 0.0
        rest = max(0.0, self.total_seconds + extra - self.all_seconds)
        elapsed = self.clock() - self.began
        pace = elapsed / self.all_seconds if self.all_seconds > 60 else 1.0
        return rest * pace

    def text(self):
        text = f"{self.name}: {self.title}: step {self.done} of {self.steps}"
        if self.total_steps is not None:
            # The phase's own count, one more round included, beyond its plan.
            beyond = max(0, self.steps - self.planned) if self.kind else 0
            total = max(self.total_steps + beyond, self.all_steps)
            text += (
                f"; in all {self.all_steps} of {total}, about "
                f"{duration(self.left())} left"
            )
        elif self.done:
            left = (self.clock() - self.start) / self.done * (self.steps - self.done)
            text += f", about {duration(left)} left"
        return text

    def draw(self):
        self.stream.write("\r" + self.text() + "\x1b[K")
        self.stream.flush()
        self.shown = True

    def note(self, text):
        """A line of its own (a figure measured again, a warning), above the
        kept line."""
        self.clear()
        print(text, file=self.stream)
        if self.tty and self.steps:
            self.draw()

    def clear(self):
        if self.shown:
            self.stream.write("\r\x1b[K")
            self.stream.flush()
            self.shown = False
