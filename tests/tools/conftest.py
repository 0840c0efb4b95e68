"""What the tools' tests share: the saved outputs of real runs of korvane,
korvane_detect, korvane_bench and likwid-bench on this project's build
machine (fixtures/), and small programs that stand in for them."""

import json
import os
import stat

import pytest

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")


def fixture_path(name):
    return os.path.join(FIXTURES, name)


def load(name):
    """A saved korvane_bench JSON."""
    with open(fixture_path(name)) as f:
        return json.load(f)


def text(name):
    with open(fixture_path(name)) as f:
        return f.read()


@pytest.fixture
def program(tmp_path):
    """program(name, script): an executable shell script of that name in a
    folder of its own; returns its path."""

    def make(name, script):
        path = tmp_path / name
        path.write_text("#!/bin/sh\n" + script)
        path.chmod(path.stat().st_mode | stat.S_IXUSR)
        return str(path)

    return make


HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
PYTHON = "/usr/bin/python3"


class Fakes:
    """A bin folder of fake programs (fakes.py), likwid-bench on a PATH of
    its own, and a log of what they started."""

    def __init__(self, root):
        self.bin = root / "bin"
        self.path = root / "path"
        self.log = root / "log"
        for folder in (self.bin, self.path):
            folder.mkdir()
        for name in ("korvane", "korvane_detect", "korvane_bench", "likwid-bench"):
            where = self.path if name == "likwid-bench" else self.bin
            script = where / name
            script.write_text(
                f"#!{PYTHON}\nimport sys\nsys.path.insert(0, {HERE!r})\n"
                "import fakes\nfakes.main()\n"
            )
            script.chmod(0o755)
        self.log.write_text("")
        # The CPUs' ticks as the commands read them to see whether a run
        # shared its CPUs: still, so that no other test running beside these
        # makes a fake run look shared.
        self.stat = root / "stat"
        cpus = range(os.cpu_count())
        self.stat.write_text("".join(f"cpu{c} 0 0 0 0 0 0 0 0 0 0\n" for c in cpus))

    def env(self, **more):
        env = dict(os.environ)
        env.update(
            PATH=f"{self.path}:/usr/bin:/bin",
            PYTHONPATH=SOURCE,
            PYTHONDONTWRITEBYTECODE="1",
            FAKE_LOG=str(self.log),
            KORVANE_PROC_STAT=str(self.stat),
        )
        env.update(more)
        return env

    def started(self):
        """[(name, pid)] of every start the log holds."""
        lines = self.log.read_text().splitlines()
        return [
            (w[1], int(w[2]))
            for w in (line.split() for line in lines)
            if w[0] == "start"
        ]

    def holding(self):
        return any(
            line.startswith("hold ") for line in self.log.read_text().splitlines()
        )

    def command(self, module, *args):
        return [PYTHON, "-m", f"korvane_tools.{module}", *args, "--bin", str(self.bin)]


@pytest.fixture
def fakes(tmp_path):
    return Fakes(tmp_path)
