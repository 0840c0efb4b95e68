"""The exit status every command ends with, and the errors that carry one.

  0  the run is complete (and its targets met, where it checks them)
  1  a target was missed, or stayed undecided
  2  a wrong option or a missing piece, said in one line before anything
     runs
  3  a program the command started failed: its name, its exit status and
     the last lines of its standard error

A command stopped by SIGINT, SIGTERM or SIGHUP ends with 128 and the
signal's number (130, 143, 129), as a shell reports a program killed by it.
"""

import signal

MET = 0
MISSED = 1
USAGE = 2
FAILED = 3


class Usage(Exception):
    """A wrong option or a missing piece: one line, exit status 2."""


class Stopped(Exception):
    """A signal asked the command to stop."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum
        self.name = signal.Signals(signum).name
        self.status = 128 + signum


class Failed(Exception):
    """A program this command started failed: exit status 3."""

    def __init__(self, program, status, stderr=""):
        super().__init__(program, status, stderr)
        self.program = program
        self.status = status
        self.stderr = stderr

    def __str__(self):
        if isinstance(self.status, str):
            how = self.status
        elif self.status < 0:
            how = f"was killed by signal {-self.status}"
        else:
            how = f"exited with status {self.status}"
        text = f"{self.program} {how}"
        last = [line for line in self.stderr.splitlines() if line.strip()][-5:]
        if last:
            text += "; the last lines of its standard error:\n" + "\n".join(
                "  " + line for line in last
            )
        return text


class BenchmarkError(Failed):
    """korvane_bench ran, but one benchmark reported an error instead of a
    figure (a size it could not allocate, a thread found on another CPU)."""

    def __init__(self, name, message):
        super().__init__("korvane_bench", "reported an error", "")
        self.name = name
        self.message = message

    def __str__(self):
        return f"korvane_bench: {self.name}: {self.message}"
