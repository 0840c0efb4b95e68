"""korvane across a real Slurm cluster on this machine (cluster.py): the
package's batch script runs korvane_report on every node, one node made
slow by a busy process on its CPU; korvane_fleet names that node and no
other; and the package's health check, given the fleet's reference, drains
that node and leaves the others up. Everything started is stopped by its
PID, the busy process too, however a test ends."""

import json
import os
import subprocess
import sys
import time

import pytest

from cluster import Cluster

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
SCRIPTS = os.path.join(SOURCE, "packaging", "fleet")
# The build whose programs the nodes run (the suite's environment names it).
BIN = os.environ.get(
    "KORVANE_BIN", os.path.join(SOURCE, "build", "linux-gcc-64", "bin")
)
PYTHON = "/usr/bin/python3"
# The node made slow: on a machine of two CPUs, node2 is alone on its CPU
# (node1 and node3 share the other and take turns), so its busy neighbour
# slows it alone.
SLOW = "node2"


def commands(folder, alone):
    """korvane_report and korvane_fleet as installed commands are: the
    source tree's, korvane_report's run alone on its node's CPU."""
    os.makedirs(folder)
    for name, module, first in (
        ("korvane_report", "report", alone),
        ("korvane_fleet", "fleet", ""),
    ):
        path = os.path.join(folder, name)
        with open(path, "w") as f:
            f.write(
                f"#!/bin/sh\nexport PYTHONPATH={SOURCE} PYTHONDONTWRITEBYTECODE=1\n"
                f'exec {first} {PYTHON} -m korvane_tools.{module} "$@"'
                + (f" --bin {BIN}\n" if module == "report" else "\n")
            )
        os.chmod(path, 0o755)
    return folder


@pytest.fixture
def busy(request):
    """busy(cpu): a process that keeps cpu busy until the test ends,
    stopped by its PID."""
    started = []

    def start(cpu):
        proc = subprocess.Popen(
            ["taskset", "-c", str(cpu), PYTHON, "-c", "while True: pass"]
        )
        started.append(proc)
        return proc

    yield start
    for proc in started:
        proc.kill()
        proc.wait()


def health_program(folder):
    """Slurm's HealthCheckProgram: the package's script, with its settings
    in a file of the test's (written once the reference is there)."""
    settings = os.path.join(folder, "healthcheck.settings")
    path = os.path.join(folder, "healthcheck")
    with open(path, "w") as f:
        f.write(
            f"#!/bin/sh\nexport KORVANE_HEALTHCHECK={settings}\n"
            f"exec {SCRIPTS}/korvane-healthcheck\n"
        )
    os.chmod(path, 0o755)
    return path, settings


def test_the_fleet_names_the_slow_node_and_its_health_check_drains_it(tmp_path, busy):
    program, settings = health_program(tmp_path)
    with Cluster(
        tmp_path / "cluster", nodes=3, health_program=program, health_interval=2
    ) as cluster:
        wrappers = commands(tmp_path / "bin", cluster.alone)
        shared = tmp_path / "fleet"
        busy(cluster.node(SLOW).cpu)
        log = tmp_path / "job.log"
        env = dict(
            cluster.env(),
            PATH=f"{wrappers}:/usr/bin:/bin",
            KORVANE_PROFILE="--quick",
        )
        out = subprocess.run(
            ["sbatch", "--parsable", "--nodes=3", f"--output={log}"]
            + [os.path.join(SCRIPTS, "korvane-fleet.sbatch"), str(shared)],
            env=env,
            capture_output=True,
            text=True,
            check=True,
        ).stdout
        end = cluster.wait(int(out.split(";")[0]), timeout=600)
        said = log.read_text()
        # The fleet's verdict: a node slow, exit status 1.
        assert (end.state, end.exit_code) == ("FAILED", 1), said
        with open(shared / "fleet.json") as f:
            fleet = json.load(f)
        (group,) = fleet["groups"]
        states = {node: held["state"] for node, held in group["nodes"].items()}
        assert sorted(states) == ["node1", "node2", "node3"]
        assert [n for n, s in states.items() if s == "slow"] == [SLOW], said
        assert f"slow: {SLOW} (" in said

        # The health check, given the fleet's reference and each node's
        # latest report: it drains the slow node only, saying why.
        reference = tmp_path / "fleet-reference.json"
        subprocess.run(
            [
                os.path.join(wrappers, "korvane_fleet"),
                "--out",
                str(tmp_path / "again"),
                "--save-reference",
                str(reference),
                str(shared),
            ],
            capture_output=True,
            check=False,
        )
        checks = tmp_path / "checks"
        for node in states:
            os.makedirs(checks / node)
            os.symlink(shared / node, checks / node / "latest")
        with open(settings, "w") as f:
            f.write(
                f"REFERENCE={reference}\nCHECKS={checks}\nAGE=100000000\n"
                f"SLURM_CONF={cluster.conf}\nPATH={wrappers}:$PATH\n"
            )
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            nodes = cluster.nodes()
            if "drain" in nodes[SLOW].state:
                break
            time.sleep(0.5)
        assert "drain" in nodes[SLOW].state, nodes
        assert nodes[SLOW].reason.startswith(f"korvane: {SLOW} slow: "), nodes
        assert all("drain" not in s.state for n, s in nodes.items() if n != SLOW), nodes


if __name__ == "__main__":
    sys.exit(pytest.main([__file__]))
