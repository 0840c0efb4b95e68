"""The command line every command shares: --bin, --quick, --cpu and --help,
the check of everything a run needs before it starts, and the exit status
(exits) a command ends with, with one line on standard error for a wrong
option, a missing piece or a program that failed, never a traceback."""

import argparse
import importlib.util
import os
import random
import shutil
import signal
import sys

from .common import exits
from .common.judge import MAX_ROUNDS, MIN_ROUNDS
from .common.progress import Progress, duration, planned_seconds
from .common.tally import groups, status_of
from .output import STOPS, Results
from .show.verdict import verdict_lines, wrapped

BUILD = "cmake --preset linux-gcc-64 && cmake --build --preset linux-gcc-64"
# The most rounds --rounds may ask of one judgement.
ROUNDS_CAP = 1000
# What provides each piece, for the one line that says it is missing: in
# the source tree, a build; for an installed command, a Debian package.
PROVIDERS = {
    "korvane": f"build it: {BUILD} (Debian packages g++, cmake, ninja-build)",
    "korvane_detect": f"build it: {BUILD} (Debian packages g++, cmake, " "ninja-build)",
    "korvane_bench": "it is built only where Google Benchmark is found: "
    f"install the Debian package libbenchmark-dev, then {BUILD}",
    "matplotlib": "install the Debian package python3-matplotlib",
    "likwid-bench": "install the Debian package likwid (or run with --quick)",
}
INSTALLED_PROVIDERS = {
    "korvane": "install the Debian package korvane",
    "korvane_detect": "install the Debian package korvane",
    "korvane_bench": "install the Debian package korvane-bench",
}
SOURCE_BIN = os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "build", "linux-gcc-64", "bin"
)


def found(module):
    """Whether a module can be imported, without importing it."""
    try:
        return importlib.util.find_spec(module) is not None
    except ImportError:
        return False


class Formatter(argparse.HelpFormatter):
    """argparse's help, where an option may say its arguments itself
    (--compare A [B], where argparse would say FOLDER [FOLDER ...])."""

    def _format_args(self, action, default_metavar):
        shown = getattr(action, "shown", None)
        return shown or super()._format_args(action, default_metavar)


class Parser(argparse.ArgumentParser):
    """argparse, with a wrong option said in one line (exit status 2)."""

    def error(self, message):
        raise exits.Usage(f"{message} (see --help)")


class Command:
    """One command's options and the pieces it needs. installed: started as
    one of korvane-bench's installed commands, which find korvane's programs
    beside themselves or on PATH, else from the source tree, which finds
    them in the linux-gcc-64 build."""

    def __init__(self, name, doc, programs, installed, quick, epilog=None):
        """quick: the help of --quick, or None for a command that measures
        nothing (it has no --bin, --quick, --check, --rounds or --seed)."""
        self.name = name
        self.programs = programs
        self.installed = installed
        self.parser = Parser(
            prog=name,
            formatter_class=Formatter,
            description=doc.split("\n\n")[0],
            epilog=epilog
            or "exit status: 0 complete (targets met where checked), 1 a "
            "target missed or undecided, 2 a wrong option or a missing piece, "
            "3 a program it started failed",
        )
        self.results = None
        self.progress = Progress(name)
        self.profile = "full"
        self.measures = quick is not None
        if self.measures:
            self.measuring(quick)

    def measuring(self, quick):
        """The options of a command that measures."""
        self.parser.add_argument(
            "--bin",
            metavar="DIR",
            default=None,
            help=f"the folder holding {', '.join(self.programs)} (default: "
            + (
                "this command's own folder, else the first on PATH that holds "
                "them all)"
                if self.installed
                else "the linux-gcc-64 build's bin folder)"
            ),
        )
        self.parser.add_argument("--quick", action="store_true", help=quick)
        self.parser.add_argument(
            "--check",
            action="store_true",
            help="the targets that matter most, decided in minutes",
        )
        self.parser.add_argument(
            "--rounds",
            type=int,
            default=MAX_ROUNDS,
            metavar="N",
            help=f"the most rounds a judgement takes (default {MAX_ROUNDS}; an "
            "undecided one says how many its spread needs)",
        )
        self.parser.add_argument(
            "--seed",
            type=int,
            default=None,
            help="the seed of the rounds' random order (default: a new one, "
            "printed; give it again to run the same orders)",
        )

    def add(self, *names, shown=None, **kw):
        """An option or argument; shown, where given, is how its help names
        its arguments."""
        self.parser.add_argument(*names, **kw).shown = shown

    def parse(self, argv):
        # Options may stand between the arguments: korvane_fleet check
        # --reference FLEET.json FOLDER.
        args = self.parser.parse_intermixed_args(argv)
        if not self.measures:
            return args
        if not MIN_ROUNDS <= args.rounds <= ROUNDS_CAP:
            raise exits.Usage(
                f"--rounds {args.rounds}: give {MIN_ROUNDS} to {ROUNDS_CAP}"
            )
        self.rounds = args.rounds
        # The CPUs it may run on as it starts, before a part confines it.
        self.allowed = sorted(os.sched_getaffinity(0))
        self.given_bin = args.bin is not None
        if args.seed is None:
            args.seed = random.SystemRandom().randrange(1, 1 << 31)
        self.seed = args.seed
        self.rng = random.Random(args.seed)
        if args.quick and args.check:
            raise exits.Usage("--quick and --check: give one of them")
        # What the run measures and holds: quick, check or full.
        self.profile = "quick" if args.quick else "check" if args.check else "full"
        if args.bin is None:
            args.bin = self.default_bin()
        return args

    def default_bin(self):
        """In the source tree, the linux-gcc-64 build's; for an installed
        command, the first of its own folder and PATH's that holds all its
        programs (else its own, where the first missing one is named)."""
        if not self.installed:
            return os.path.normpath(SOURCE_BIN)
        own = os.path.dirname(os.path.abspath(sys.argv[0]))
        folders = [own] + os.environ.get("PATH", "").split(os.pathsep)
        for folder in folders:
            if folder and all(
                os.access(os.path.join(folder, p), os.X_OK) for p in self.programs
            ):
                return folder
        return own

    def need(self, args, matplotlib=True, likwid=False, programs=True):
        """Everything the run will need, before anything is measured: one
        line naming the first missing piece, exit status 2. matplotlib is
        looked for, not loaded: a run refused here writes nothing, not even
        matplotlib's own folders."""
        for program in self.programs if programs else ():
            if not os.access(os.path.join(args.bin, program), os.X_OK):
                if self.given_bin:
                    hint = "" if self.installed else f" ({PROVIDERS[program]})"
                    raise exits.Usage(f"--bin {args.bin} holds no {program}{hint}")
                provider = (
                    self.installed and INSTALLED_PROVIDERS.get(program)
                ) or PROVIDERS[program]
                raise exits.Usage(f"{program} not found in {args.bin}: {provider}")
        if matplotlib and not found("matplotlib"):
            raise exits.Usage(f"matplotlib not found: {PROVIDERS['matplotlib']}")
        if likwid and shutil.which("likwid-bench") is None:
            raise exits.Usage(f"likwid-bench not found: {PROVIDERS['likwid-bench']}")

    def path(self, args, program):
        return os.path.join(args.bin, program)

    def renamed(self, name):
        """The command under another's name (korvane_sweep --scaling runs as
        korvane_scaling): its lines, its progress and its verdict say so."""
        self.name = self.progress.name = name
        return self

    def output(self, out, room=None):
        """The folder of the results, checked now: a file, a folder that
        cannot be written or one with too little room is a usage error."""
        self.results = Results(out) if room is None else Results(out, room)
        for path, age in self.results.leftovers:
            self.progress.note(
                f"{self.name}: {path} was left {duration(age)} ago by a run that "
                "was killed before it could clean up; it holds no results and "
                "may be removed"
            )
        return self.results

    def start(self, plan):
        """The run's plan of steps (progress.plan): said at its start, as the
        time it will take here, and counted by the progress line."""
        self.progress.plan(plan, self.profile)
        seconds = planned_seconds(plan, self.profile)
        self.say(
            f"this takes about {duration(seconds)}, as this project's machines "
            f"take its {sum(n for _, n in plan)} steps"
        )
        self.say(f"rounds in random order, seed {self.seed} (--seed repeats them)")

    def verdict(self, targets, quick, advice, full=None):
        """The run's exit status, its verdict (targets: a tally's JSON)
        closing its output; full, where given, the plan of the run without
        --quick, whose time a quick run's next step says."""
        self.progress.end()
        advice = dict(advice, cpus=self.allowed)
        if quick and full and advice.get("quick"):
            seconds = planned_seconds(full, "full")
            advice["quick"] += f" (about {duration(seconds)} here)"
        self.close(
            verdict_lines(self.name, groups(targets["judged"]), quick, advice), full
        )
        return status_of(targets["judged"], quick)

    def close(self, lines, full=None):
        """The verdict's lines, and after a check, which held the main
        targets, the run that holds them all (full: its plan)."""
        if self.profile == "check" and full:
            seconds = planned_seconds(full, "full")
            lines = lines + wrapped(
                f"next: every target, without --check: {self.name} OUT (about "
                f"{duration(seconds)} here)"
            )
        self.say("\n".join(lines))

    def lines(self, lines):
        """Lines of the report, where there are any."""
        if lines:
            self.say("\n".join(lines))

    def say(self, text=""):
        """A line of the report on standard output, clear of the progress
        line."""
        self.progress.clear()
        print(text, flush=True)

    def run(self, body, argv):
        """Runs body(args) and returns its exit status; a wrong option, a
        missing piece, a failed program or a signal to stop ends in one line
        on standard error with its status, not in a traceback, and leaves
        OUT as it was."""

        def stop(signum, _):
            raise exits.Stopped(signum)

        # A signal ignored where the command started (SIGHUP under nohup)
        # stays ignored.
        before = {
            s: signal.signal(s, stop)
            for s in STOPS
            if signal.getsignal(s) is not signal.SIG_IGN
        }
        try:
            return body(self.parse(argv))
        except exits.Usage as e:
            return self.end(f"{self.name}: {e}", exits.USAGE)
        except exits.Failed as e:
            return self.end(f"{self.name}: {e}", exits.FAILED)
        except OSError as e:
            # A result that cannot be written (a file system gone full since
            # the check): OUT stays as it was, as when room was short at the
            # start.
            if self.results is None or not (
                self.results.failed
                or str(e.filename or "").startswith(self.results.new)
            ):
                raise
            changed = self.results.changed
            said = (
                f"these could not be put back as they were: {', '.join(changed)}"
                if changed
                else f"nothing written to {self.results.out}"
            )
            return self.end(
                f"{self.name}: cannot write the results: {e.strerror}; {said}",
                exits.USAGE,
            )
        except exits.Stopped as e:
            if self.results is None:
                said = ""
            elif self.results.committed:
                said = f"; {self.results.out} holds this run's results"
            else:
                said = f"; nothing written to {self.results.out}"
            return self.end(f"{self.name}: stopped by {e.name}{said}", e.status)
        finally:
            # What a stop leaves behind goes before anything else can stop it.
            signal.pthread_sigmask(signal.SIG_BLOCK, STOPS)
            if self.results is not None:
                self.results.discard()
            for s, handler in before.items():
                signal.signal(s, handler)
            signal.pthread_sigmask(signal.SIG_UNBLOCK, STOPS)

    def end(self, line, status):
        self.progress.clear()
        sys.stdout.flush()
        print(line, file=sys.stderr)
        return status
