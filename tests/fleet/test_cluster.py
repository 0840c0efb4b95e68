"""The cluster the fleet tests stand on: that its nodes are the nodes they
claim to be, on the CPUs they were given, that batch jobs and the health
check reach every node, and that leaving it (however the tests end) leaves
nothing running."""

import contextlib
import json
import os
import signal
import subprocess
import sys
import time

import pytest

from cluster import Cluster, ClusterError

HERE = os.path.dirname(os.path.abspath(__file__))
# What a job step tells of where it runs.
WHERE = (
    "import json, os, socket;"
    "print(json.dumps({'node': os.environ['SLURMD_NODENAME'],"
    " 'host': socket.gethostname(), 'cpus': sorted(os.sched_getaffinity(0))}))"
)
# A step that holds its node for a while and says when.
SPELL = (
    "import json, os, time;"
    "start = time.time(); time.sleep(0.4);"
    "print(json.dumps({'node': os.environ['SLURMD_NODENAME'],"
    " 'cpus': sorted(os.sched_getaffinity(0)), 'start': start, 'end': time.time()}))"
)


def running(pid, start):
    """Whether PID is still the process that started at START (and not
    only its zombie)."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
    except (FileNotFoundError, ProcessLookupError):
        return False
    return fields[0] not in ("Z", "X") and int(fields[19]) == start


def snapshot(pids):
    """(PID, start time) of each of PIDS still running."""
    taken = []
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as stat:
                taken.append((pid, int(stat.read().rsplit(")", 1)[1].split()[19])))
        except (FileNotFoundError, ProcessLookupError):
            pass
    return taken


def wait_until(predicate, timeout, pause=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(pause)
    return predicate()


def steps(cluster, *program):
    """Runs PROGRAM on every node; one JSON line from each."""
    n = len(cluster.node_list)
    out = cluster.run(["srun", f"-N{n}", f"-n{n}", *program], timeout=60).stdout
    return [json.loads(line) for line in out.splitlines()]


@pytest.fixture(scope="module")
def module_cluster(tmp_path_factory):
    with Cluster(tmp_path_factory.mktemp("cluster")) as cluster:
        yield cluster


@pytest.fixture
def cluster(module_cluster):
    yield module_cluster
    module_cluster.cancel_all()


def test_steps_run_on_their_nodes_with_their_hostnames(cluster):
    out = cluster.run(["srun", "-N3", "hostname"], timeout=60).stdout.split()
    assert sorted(out) == ["node1", "node2", "node3"]
    for step in steps(cluster, sys.executable, "-c", WHERE):
        assert step["host"] == step["node"]


def test_steps_run_on_their_nodes_cpu(cluster):
    seen = steps(cluster, cluster.alone, sys.executable, "-c", WHERE)
    assert sorted(step["node"] for step in seen) == ["node1", "node2", "node3"]
    for step in seen:
        assert step["cpus"] == [cluster.node(step["node"]).cpu], step
    if not cluster.shared:
        assert len({step["cpus"][0] for step in seen}) == 3


@pytest.mark.parametrize(
    "script, state, exit_code",
    [
        # Every node writes where the script says; the script's own output
        # goes to the file sbatch was given.
        (
            "echo begun\nsrun ALONE sh -c 'hostname > OUT/\"$SLURMD_NODENAME\"'\n"
            "echo ended\n",
            "COMPLETED",
            0,
        ),
        ("echo begun\nexit 3\n", "FAILED", 3),
    ],
    ids=["completes", "fails"],
)
def test_batch_job_over_all_nodes(cluster, tmp_path, script, state, exit_code):
    script = script.replace("ALONE", cluster.alone).replace("OUT", str(tmp_path))
    log = tmp_path / "job.log"
    job = cluster.submit(script, ["-N3", f"--output={log}"])
    end = cluster.wait(job, timeout=60)
    assert (end.state, end.exit_code) == (state, exit_code)
    assert log.read_text().splitlines()[0] == "begun"
    if state == "COMPLETED":
        assert log.read_text().splitlines()[-1] == "ended"
        for node in ("node1", "node2", "node3"):
            assert (tmp_path / node).read_text() == node + "\n"


def test_shared_cpus_take_turns(tmp_path):
    """Where nodes share a CPU (three nodes on two), the work run through
    `alone` of the nodes on one CPU never overlaps, and without it it
    would."""
    cpus = sorted(os.sched_getaffinity(0))[:2]
    with Cluster(tmp_path / "cluster", nodes=3, cpus=cpus) as cluster:
        assert cluster.shared
        for wrapped in (True, False):
            prefix = [cluster.alone] if wrapped else []
            seen = steps(cluster, *prefix, sys.executable, "-c", SPELL)
            assert sorted(s["node"] for s in seen) == ["node1", "node2", "node3"]
            for step in seen:
                assert step["cpus"] == [cluster.node(step["node"]).cpu], step
            node1, node3 = (
                next(s for s in seen if s["node"] == name)
                for name in ("node1", "node3")
            )
            assert cluster.node("node1").cpu == cluster.node("node3").cpu
            overlap = min(node1["end"], node3["end"]) - max(
                node1["start"], node3["start"]
            )
            if wrapped:
                assert overlap < 0, seen
            else:
                assert overlap > 0.2, seen


# The health check as the fleet's will run: slurmd gives it nothing but
# SLURMD_NODENAME, so it names its commands and SLURM_CONF itself.
HEALTH_CHECK = """#!/bin/sh
{{ /usr/bin/env; echo "HOSTNAME=$(/bin/hostname)"; }} > {dir}/env.$SLURMD_NODENAME
read -r target < {dir}/drain || exit 0
if [ "$target" = "$SLURMD_NODENAME" ]; then
  SLURM_CONF={conf} /usr/bin/scontrol update nodename="$SLURMD_NODENAME" \\
    state=drain reason="{reason}"
fi
"""


def test_health_check_drains_its_node(tmp_path):
    reason = "korvane fleet: node2 failed its check"
    checks = tmp_path / "checks"
    checks.mkdir()
    program = tmp_path / "health"
    cluster = Cluster(
        tmp_path / "cluster", health_program=str(program), health_interval=2
    )
    program.write_text(
        HEALTH_CHECK.format(dir=checks, conf=cluster.conf, reason=reason)
    )
    program.chmod(0o755)
    with cluster:
        for node in ("node1", "node2", "node3"):
            env = checks / f"env.{node}"
            assert wait_until(env.exists, 10), f"no health check on {node}"
            lines = env.read_text().splitlines()
            assert {f"SLURMD_NODENAME={node}", f"HOSTNAME={node}"} <= set(lines)
        (checks / "drain").write_text("node2\n")
        begin = time.monotonic()
        drained = wait_until(lambda: cluster.nodes()["node2"].state == "drained", 10)
        took = time.monotonic() - begin
        assert drained, cluster.nodes()
        # Within one interval, and only the node whose check asked.
        assert took < 2 + 1.5
        states = cluster.nodes()
        assert states["node2"].reason == reason
        assert [states[n].state for n in ("node1", "node3")] == ["idle", "idle"]
        assert [states[n].reason for n in ("node1", "node3")] == ["", ""]
        # Back in service: once it answers slurmctld's ping (which a one
        # second interval starves), it is idle and takes work again.
        (checks / "drain").unlink()
        cluster.run(["scontrol", "update", "nodename=node2", "state=resume"])
        assert wait_until(lambda: cluster.nodes()["node2"].state == "idle", 10)
        out = cluster.run(["srun", "-N3", "hostname"], timeout=60).stdout.split()
        assert sorted(out) == ["node1", "node2", "node3"]


def sleeping(cluster):
    """The job steps' sleeps among the cluster's processes."""
    found = []
    for pid in cluster.processes():
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                argv = cmdline.read().split(b"\0")[:-1]
        except (FileNotFoundError, ProcessLookupError):
            continue
        if argv and os.path.basename(argv[0]) == b"sleep" and argv[1:] == [b"300"]:
            found.append(pid)
    return found


def mounts():
    with open("/proc/self/mountinfo") as info:
        return info.read()


@pytest.mark.parametrize("ending", ["normally", "by an exception"])
def test_leaving_stops_everything(tmp_path, ending):
    """Also what the daemons leave: a job still running on every node."""
    before = mounts()
    cluster = Cluster(tmp_path / "cluster")
    expected = contextlib.nullcontext()
    if ending != "normally":
        expected = pytest.raises(RuntimeError)
    with expected:
        with cluster:
            job = cluster.submit("srun sleep 300\n", ["-N3"])
            assert wait_until(lambda: len(sleeping(cluster)) == 3, 10)
            inside = snapshot(cluster.processes())
            assert mounts() == before
            assert cluster.run(
                ["squeue", "-h", "-j", str(job), "-o", "%T"]
            ).stdout.split() == ["RUNNING"]
            if ending != "normally":
                raise RuntimeError("a test failing midway")
    assert set(cluster.pids) == {"unshare", "keeper", "munged", "slurmctld"} | {
        "node1",
        "node2",
        "node3",
    }
    assert [
        name for name, (pid, start) in cluster.pids.items() if running(pid, start)
    ] == []
    assert [pid for pid, start in inside if running(pid, start)] == []
    assert mounts() == before


def test_failed_start_stops_what_it_started(tmp_path):
    cluster = Cluster(tmp_path / "cluster", extra_conf=["NoSuchKey=1"])
    with pytest.raises(ClusterError, match="NoSuchKey"):
        cluster.start()
    assert "munged" in cluster.pids
    assert [
        name for name, (pid, start) in cluster.pids.items() if running(pid, start)
    ] == []


# A test runner that starts a cluster and a job on every node, says what
# runs, and waits to be killed.
RUNNER = """
import json, sys, time
sys.path.insert(0, {here!r})
from cluster import Cluster
from test_cluster import sleeping, snapshot, wait_until
cluster = Cluster({folder!r})
cluster.start()
cluster.submit("srun sleep 300\\n", ["-N3"])
assert wait_until(lambda: len(sleeping(cluster)) == 3, 10)
inside = snapshot(cluster.processes())
print(json.dumps({{"pids": cluster.pids, "inside": inside}}), flush=True)
time.sleep(300)
"""


@pytest.mark.parametrize(
    "signum", [signal.SIGTERM, signal.SIGKILL], ids=["TERM", "KILL"]
)
def test_runner_killed_leaves_nothing(tmp_path, signum):
    """SIGTERM stops the cluster as leaving it would; SIGKILL leaves it
    to the kernel. Either way no daemon and no job outlives the runner."""
    code = RUNNER.format(here=HERE, folder=str(tmp_path / "cluster"))
    runner = subprocess.Popen(
        [sys.executable, "-c", code], stdout=subprocess.PIPE, text=True
    )
    try:
        told = json.loads(runner.stdout.readline())
        pids = {name: tuple(taken) for name, taken in told["pids"].items()}
        assert len(pids) == 7
        runner.send_signal(signum)
        assert runner.wait(30) == -signum

        def left():
            names = [n for n, (pid, start) in pids.items() if running(pid, start)]
            return names + [pid for pid, start in told["inside"] if running(pid, start)]

        assert wait_until(lambda: not left(), 10), left()
    finally:
        if runner.poll() is None:
            runner.kill()
            runner.wait()
