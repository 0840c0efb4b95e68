"""Where a long run is, on standard error: on a terminal one line kept up to
date with the phase, its step, how many there are and the time left, of
the whole run where it planned its steps; elsewhere (a log, a pipe) one
line when each phase starts, and nothing more.

A run plans its steps by kind (a point of the sweep, a round of a pair
against likwid-bench, ...), each kind with the seconds one takes on this
project's machines in a run of its profile (SECONDS: a quick run's steps
are short runs of a few hundredths of a second, a full run's long ones);
the plan gives the time a run announces at its start. Rounds go on until they decide, and
points are measured again where they came out unusable: a phase that
takes more steps than planned grows the whole run's count, and its time
left, and one that takes fewer shrinks them."""

import os
import sys
import time

# Seconds one step of each kind takes, by the run's profile, as runs on this
# project's machines took them (15 CPUs of a shared AMD EPYC): a benchmark of
# one pass over the points, one round of a judgement, all its sides, or one
# picture drawn.
FULL = {
    "korvane": 7.5,
    "detect": 0.2,
    "sweep point": 0.22,
    "thread point": 0.86,
    "limits 16k": 0.54,
    "limits level": 0.37,
    "load_avx": 1.9,
    "round: korvane": 16.0,
    "round: top": 1.0,
    "round: pair": 2.9,
    "round: thread pair": 4.2,
    "round: 16k pair": 1.9,
    "round: search": 1.6,
    "round: levels": 1.6,
    "picture": 1.0,
}
QUICK = dict(
    FULL,
    **{
        "detect": 0.01,
        "sweep point": 0.02,
        "thread point": 0.04,
        "limits 16k": 0.022,
        "round: korvane": 10.1,
        "picture": 0.3,
    },
)
# A check: the sweep's short passes of a quick run, a full run's rounds, the
# 16 KiB limits in passes half as long; its thread points in short passes
# too, over a memory set of 64 times the last-level caches.
CHECK = dict(
    FULL,
    **{k: QUICK[k] for k in ("sweep point", "picture")},
    **{"thread point": 0.11, "limits 16k": 0.3},
)
SECONDS = {"full": FULL, "quick": QUICK, "check": CHECK}
# The rounds a judgement of each kind is planned with: it takes from 6 to 25,
# as many as its spread needs; these are the means of full runs and of
# checks on this project's machines.
ROUNDS = {
    "round: korvane": 17,
    "round: top": 14,
    "round: pair": 8,
    "round: thread pair": 13,
    "round: 16k pair": 6,
    "round: search": 16,
}
CHECK_ROUNDS = dict(
    ROUNDS, **{"round: korvane": 11, "round: pair": 6, "round: thread pair": 8}
)


def rounds(kind, profile="full"):
    """The rounds a judgement of kind is planned with in a run of profile."""
    return (CHECK_ROUNDS if profile == "check" else ROUNDS)[kind]


def duration(seconds):
    """A time left as people say it: 40 s, 3 min, 1 h 05 min."""
    seconds = int(seconds + 0.5)
    if seconds < 60:
        return f"{seconds} s"
    if seconds < 3600:
        return f"{(seconds + 30) // 60} min"
    return f"{seconds // 3600} h {seconds % 3600 // 60:02d} min"


def planned_seconds(plan, profile="full"):
    """The seconds a plan ([(kind, steps)]) takes in a run of profile."""
    return sum(steps * SECONDS[profile][kind] for kind, steps in plan)


def columns_of(stream):
    """The width of the terminal stream shows on, in characters (80 where it
    says none, as a terminal of a program that never set one)."""
    try:
        columns = os.get_terminal_size(stream.fileno()).columns
    except (AttributeError, OSError, ValueError):
        columns = 0
    return columns or 80


# The characters of a phase's title kept, where a shorter tail lets them.
TITLE_KEPT = 12


def fit(head, tails, width, least=8):
    """head (the phase) and the first of tails (the count and the time left,
    each shorter than the one before) that fit in one line of at most width
    characters, head shortened first, to no fewer than least characters
    where a shorter tail lets it keep them: what changes is what a reader
    watches, and what it is of is what the phase's title says."""
    for keep in (least, 8):
        for tail in tails:
            if len(head) + len(tail) <= width:
                return head + tail
            room = width - len(tail) - 3
            if room >= keep:
                return head[:room] + "..." + tail
    return (head + tails[-1])[:width]


# The pace a run keeps counts once this much of its plan, or this many
# seconds of it, are done: before, one slow step would say too much.
PACE_SHARE, PACE_SECONDS = 0.2, 60


class Progress:
    def __init__(self, name, stream=None, clock=time.monotonic, columns=None):
        self.name = name
        self.stream = stream or sys.stderr
        self.tty = self.stream.isatty()
        self.clock = clock
        self.columns = columns or (lambda: columns_of(self.stream))
        self.seconds, self.profile = SECONDS["full"], "full"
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

    def plan(self, plan, profile="full"):
        """The run's steps by kind, [(kind, steps)], in a run of profile:
        from now on the line counts them all and gives the time left of the
        whole run."""
        self.seconds, self.profile = SECONDS[profile], profile
        self.total_steps = sum(steps for _, steps in plan)
        self.total_seconds = planned_seconds(plan, profile)
        self.all_steps, self.all_seconds = 0, 0.0
        self.began = self.clock()

    def rounds(self, kind):
        """The rounds a judgement of kind is planned with in this run."""
        return rounds(kind, self.profile)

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
            self.total_seconds += extra * self.seconds[self.kind]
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
            self.all_seconds += self.seconds[self.kind]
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
        extra = self.over() * self.seconds[self.kind] if self.kind else 0.0
        rest = max(0.0, self.total_seconds + extra - self.all_seconds)
        elapsed = self.clock() - self.began
        counts = min(PACE_SECONDS, PACE_SHARE * self.total_seconds)
        pace = elapsed / self.all_seconds if self.all_seconds > counts else 1.0
        return rest * pace

    def text(self):
        """The line, within the terminal's width: a line as wide as the
        terminal or wider would wrap, and each redraw leave a line behind."""
        head = f"{self.name}: {self.title}"
        step = f": step {self.done} of {self.steps}"
        if self.total_steps is not None:
            # The phase's own count, one more round included, beyond its plan.
            beyond = max(0, self.steps - self.planned) if self.kind else 0
            total = max(self.total_steps + beyond, self.all_steps)
            left = f"about {duration(self.left())} left"
            count = f"in all {self.all_steps} of {total}, {left}"
            tails = [f"{step}; {count}", f": {count}", f": {left}"]
        elif self.done:
            left = (self.clock() - self.start) / self.done * (self.steps - self.done)
            tails = [f"{step}, about {duration(left)} left", step]
        else:
            tails = [step]
        # Short of the terminal's width by three: a line as wide would wrap,
        # and the "^C" a terminal echoes after it on an interrupt too, and
        # the fragment left above stay in the scrollback.
        least = len(self.name) + 2 + len(self.heading) + TITLE_KEPT
        return fit(head, tails, self.columns() - 3, least)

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
