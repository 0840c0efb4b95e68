"""korvane_fleet run whole on saved reports (copies of a quick report,
each node's best AVX ladder rung moved as a case needs): its table slow
nodes first, its JSON, page and exit status; a reference saved and one
node's check held against it; and the package's health check, which
drains the node its check shows slow and no other."""

import json
import os
import shutil
import subprocess
import time

import pytest

from conftest import PYTHON, SOURCE, fixture_path

HEALTHCHECK = os.path.join(SOURCE, "packaging", "fleet", "korvane-healthcheck")
ENV = dict(os.environ, PYTHONPATH=SOURCE, PYTHONDONTWRITEBYTECODE="1")


def node(root, name, ladder=1.0, spread=0.002, processor=None, host=None):
    """A saved report of node host (by default name) in root/name: the quick
    report's, its best AVX rung's figure times ladder, its passes spread
    that share each way."""
    folder = root / name
    shutil.copytree(fixture_path("quick_report"), folder)
    with open(folder / "report.json") as f:
        report = json.load(f)
    report["machine"]["host"] = host or name
    if processor:
        report["machine"]["processor"] = processor
    rungs = [
        r
        for r in report["parts"]["limits"]["kernels"]
        if r["ladder"] and r["isa"] == "avx"
    ]
    top = max(rungs, key=lambda r: r["floats_per_cycle"])
    figure = top["floats_per_cycle"] * ladder
    for r in rungs:
        # The others well below, so that the rung moved stays the best.
        if r is not top and r["floats_per_cycle"] is not None:
            r["floats_per_cycle"] = min(r["floats_per_cycle"], figure / 2)
            r["range"] = [r["floats_per_cycle"]] * 2
    top["floats_per_cycle"] = figure
    top["range"] = [figure * (1 - spread), figure * (1 + spread)]
    with open(folder / "report.json", "w") as f:
        json.dump(report, f)
    return folder


def fleet(*args):
    return subprocess.run(
        [PYTHON, "-m", "korvane_tools.fleet", *map(str, args)],
        capture_output=True,
        text=True,
        env=ENV,
        cwd=SOURCE,
    )


# Seven healthy nodes a few tenths of a percent apart.
HEALTHY = [1.0, 1.002, 0.998, 1.004, 0.996, 1.001, 0.999]


@pytest.fixture
def healthy(tmp_path):
    nodes = tmp_path / "nodes"
    return [node(nodes, f"n{i}", f) for i, f in enumerate(HEALTHY)]


def test_the_fleet_names_its_slow_node_first_in_every_output(tmp_path, healthy):
    node(tmp_path / "nodes", "slow1", 0.8)
    ran = fleet("--out", tmp_path / "out", tmp_path / "nodes")
    assert ran.returncode == 1, ran.stdout + ran.stderr
    states = ("slow", "within", "fast", "undecided")
    rows = [l.split() for l in ran.stdout.splitlines() if l[:2] == "  "]
    rows = [r for r in rows if len(r) > 1 and r[1] in states]
    assert rows[0][:2] == ["slow1", "slow"]
    assert {r[1] for r in rows[1:]} == {"within"}
    assert "ladder/avx: 80.0 %" in " ".join(rows[0])
    assert "  slow: slow1 (ladder/avx 80.0 % [" in ran.stdout
    assert "exit status 1: a node slow" in ran.stdout
    with open(tmp_path / "out" / "fleet.json") as f:
        (group,) = json.load(f)["groups"]
    states = {n: held["state"] for n, held in group["nodes"].items()}
    assert states == {**{f"n{i}": "within" for i in range(7)}, "slow1": "slow"}
    page = (tmp_path / "out" / "fleet.html").read_text()
    # The slow node's row before every healthy one's.
    assert page.index(">slow1<") < min(page.index(f">n{i}<") for i in range(7))


def test_nodes_of_another_processor_are_never_held_against_these(tmp_path, healthy):
    # Two nodes of a processor half as fast: a group of their own, neither
    # slow, and none of the others made fast by them.
    for i in range(2):
        node(tmp_path / "nodes", f"other{i}", 0.5, processor="Another CPU")
    ran = fleet("--out", tmp_path / "out", tmp_path / "nodes")
    assert ran.returncode == 0, ran.stdout + ran.stderr
    with open(tmp_path / "out" / "fleet.json") as f:
        groups = json.load(f)["groups"]
    by = {
        g["processor"][0]: {n: h["state"] for n, h in g["nodes"].items()}
        for g in groups
    }
    assert set(by["Another CPU"]) == {"other0", "other1"}
    assert not {"slow", "fast"} & {s for states in by.values() for s in states.values()}


# A node's best rung against the reference: its figure, the spread of its
# passes each way | check's exit status | the state its line says
CHECKS = [
    (1.0, 0.002, 0, "within"),
    (0.8, 0.002, 1, "slow"),
    # Its passes from 91 % to 99 %: straddling 95 %, not shown slow.
    (0.95, 0.04, 0, "undecided"),
]


@pytest.fixture
def reference(tmp_path, healthy):
    path = tmp_path / "fleet-reference.json"
    ran = fleet("--out", tmp_path / "out", "--save-reference", path, tmp_path / "nodes")
    assert ran.returncode == 0, ran.stdout + ran.stderr
    return path


@pytest.mark.parametrize("ladder, spread, status, state", CHECKS)
def test_a_nodes_check_against_the_reference_exits_1_only_where_it_is_slow(
    tmp_path, reference, ladder, spread, status, state
):
    folder = node(tmp_path / "fresh", "n9", ladder, spread)
    ran = fleet("check", "--reference", reference, folder)
    assert ran.returncode == status, ran.stdout + ran.stderr
    (line,) = ran.stdout.splitlines()
    assert line.startswith(f"n9 {state}"), line
    if state == "slow":
        assert "ladder/avx" in line and "80.0 %" in line, line


def health_check(tmp_path, program, scripts, reference, checks, age):
    """Runs the package's health check of node n9 as slurmd does (nothing
    in its environment but the node's name), with fake programs (scripts:
    {name: its shell}) first on the PATH its settings give."""
    fakes = tmp_path / "fakes"
    fakes.mkdir(exist_ok=True)
    for name, script in scripts.items():
        shutil.move(program(name, script), fakes / name)
    settings = tmp_path / "settings"
    settings.write_text(
        f"REFERENCE={reference}\nCHECKS={checks}\nAGE={age}\nPATH={fakes}:$PATH\n"
    )
    env = {"SLURMD_NODENAME": "n9", "KORVANE_HEALTHCHECK": str(settings)}
    ran = subprocess.run(["sh", HEALTHCHECK], env=env, capture_output=True, text=True)
    assert ran.returncode == 0, ran.stderr


@pytest.mark.parametrize("ladder, spread, status, state", CHECKS)
def test_the_health_check_drains_the_node_its_check_shows_slow_alone(
    tmp_path, program, reference, ladder, spread, status, state
):
    checks = tmp_path / "checks"
    folder = node(checks / "n9", "latest", ladder, spread, host="n9")
    assert folder == checks / "n9" / "latest"
    log = tmp_path / "scontrol.log"
    scripts = {
        # The node is busy: no new check starts.
        "sinfo": "echo alloc\n",
        "scontrol": f'echo "$@" >> {log}\n',
        "korvane_fleet": f"export PYTHONPATH={SOURCE}\n"
        f'exec {PYTHON} -m korvane_tools.fleet "$@"\n',
    }
    health_check(tmp_path, program, scripts, reference, checks, 100000000)
    said = log.read_text().splitlines() if log.exists() else []
    if state == "slow":
        (drain,) = said
        assert drain.startswith(
            "update nodename=n9 state=drain reason=korvane: n9 slow"
        )
        assert "ladder/avx" in drain
    else:
        assert said == [], f"a node {state} was drained"


def test_the_health_check_starts_a_check_only_on_an_idle_node_without_a_fresh_one(
    tmp_path, program
):
    started = tmp_path / "started"
    reference = tmp_path / "ref.json"
    reference.write_text("{}")
    checks = tmp_path / "checks"
    for state in ("alloc", "idle"):
        scripts = {
            "sinfo": f"echo {state}\n",
            "korvane_report": f'echo "$@" >> {started}\n',
        }
        health_check(tmp_path, program, scripts, reference, checks, 60)
        if state == "alloc":
            # A job runs there: a check would take its CPUs for minutes.
            time.sleep(0.5)
            assert not started.exists()
    # Started detached from slurmd, so look for it a while.
    deadline = time.monotonic() + 10
    while not started.exists() and time.monotonic() < deadline:
        time.sleep(0.1)
    assert started.read_text().split() == ["--check", str(checks / "n9" / "latest")]
