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
