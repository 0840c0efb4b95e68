"""Where a long run is, on standard error: on a terminal one line kept up to
date with the step, how many there are and the time left; elsewhere (a
log, a pipe) one line when each phase starts, and nothing more."""

import sys
import time


def duration(seconds):
    """A time left as people say it: 40 s, 3 min, 1 h 05 min."""
    seconds = int(seconds + 0.5)
    if seconds < 60:
        return f"{seconds} s"
    if seconds < 3600:
        return f"{(seconds + 30) // 60} min"
    return f"{seconds // 3600} h {seconds % 3600 // 60:02d} min"


class Progress:
    def __init__(self, name, stream=None):
        self.name = name
        self.stream = stream or sys.stderr
        self.tty = self.stream.isatty()
        self.title, self.steps, self.done, self.start = "", 0, 0, 0.0
        self.shown = False
        # Where the run is among its parts (korvane_report's), before each
        # phase's title.
        self.heading = ""

    def phase(self, title, steps):
        """A phase of the run of so many steps begins."""
        self.title, self.steps, self.done = self.heading + title, steps, 0
        self.start = time.monotonic()
        if self.tty:
            self.draw()
        else:
            unit = "step" if steps == 1 else "steps"
            print(f"{self.name}: {self.title} ({steps} {unit})", file=self.stream)

    def step(self, _=None):
        """One step of the phase is done."""
        self.done += 1
        self.steps = max(self.steps, self.done)
        if self.tty:
            self.draw()

    def round(self, found):
        """A round of a judgement (judge.Judgement) is done, counted or run
        again: rounds go on until they decide, so one more may follow, and
        the line never stands at its last step while one runs."""
        self.done = found.rounds + found.shared
        self.steps = max(self.steps, self.done + 1)
        if self.tty:
            self.draw()

    def draw(self):
        text = f"{self.name}: {self.title}: step {self.done} of {self.steps}"
        if self.done:
            left = (
                (time.monotonic() - self.start) / self.done * (self.steps - self.done)
            )
            text += f", about {duration(left)} left"
        self.stream.write("\r" + text + "\x1b[K")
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
