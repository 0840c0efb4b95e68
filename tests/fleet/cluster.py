"""A real Slurm cluster on this one machine, for the fleet tests.

    with Cluster(folder, nodes=3, cpus=None) as cluster:
        cluster.run(["srun", "-N3", cluster.alone, "korvane", ...])
        job = cluster.submit(script, ["-N3", "--output=..."])
        cluster.wait(job)       # JobEnd(job, state, exit_code, signal)
        cluster.nodes()         # {"node1": NodeState("idle", ""), ...}

It stands up Debian's Slurm as root without systemd: one munged, one
slurmctld and one slurmd a node, all at 127.0.0.1 on ports of their own, so
that other clusters (or a real Slurm) can run beside it. Everything it
writes lies in its folder: slurm.conf, the MUNGE key and socket, spools,
state, logs (log/). Slurm's commands reach it through env(), which carries
SLURM_CONF; slurm.conf names the MUNGE socket (AuthInfo=socket=...), so
nothing in /etc, /var or /run is read or written. The daemons get an
environment of PATH alone; a job gets that of the command that started it.

Hostnames. Each slurmd runs in a UTS namespace of its own whose hostname
is its node's name (node1, node2, ...), so that `hostname` in a job step
names the node it runs on. slurmd is also given -N NAME: every node has
the same address, and the name it is told is the one it registers with.
slurmctld too has a namespace of its own, with the hostname SlurmctldHost
gives (it will not run on a host that the configuration does not name).

CPUs. `cpus` are the CPUs the cluster may use (by default those this
process may run on); node i runs on cpus[i % len(cpus)]. slurmd is bound
to it, and its job steps with it (TaskPlugin=task/none leaves them
slurmd's CPUs); select/linear gives a job whole nodes, so that the jobs on
one node never run together. With at least as many CPUs as nodes, each
node has a CPU of its own, and munged and slurmctld run on the CPUs left
over (on all of them if none is). With fewer (CI may have two), nodes
share CPUs and `shared` is true: then the work of nodes on one CPU takes
turns. Work run through the cluster's `alone` program (srun ... ALONE
PROGRAM ARGS) holds a lock of its node's CPU, in the cluster's folder,
while it runs, so that on either path no two nodes' work run on one CPU
at the same time; on two CPUs a fleet run takes as long as its nodes'
work one after the other on each CPU. Only the daemons, which wait for
messages, and the test runner, which waits for srun, are beside it.

Teardown. The daemons run in a PID namespace of their own, with a /proc
of its own (proctrack/linuxproc finds a step's processes in /proc, which
must number them as the step does). Its first process, the keeper (this
file run as a program), starts the daemons, reaps what they orphan and,
when it ends, kills whatever is left in the namespace: job steps that
slurmd leaves running, say. The Cluster records the PID of the keeper and
of each daemon as this machine numbers it, with its start time, so that
a reused PID is never signalled. Leaving the Cluster (normally, by an
exception, at exit, or on SIGTERM or SIGHUP to this process) stops each
daemon by its PID, then the keeper, waits for them, and raises
ClusterError if any recorded process or any process in the namespace is
left. If this process dies without a word (SIGKILL, say), the kernel ends
the rest: unshare gets SIGKILL as its parent dies (setpriv --pdeathsig,
which counts the thread that started the cluster: start it from one that
outlives it), the keeper as unshare dies (--kill-child), and with the
keeper every process in its namespace. The mount namespace that holds the
namespace's /proc ends with them; nothing is mounted on the machine.

Slurm's ways that tests meet:
- HealthCheckProgram runs on each node when its slurmd starts, then every
  HealthCheckInterval seconds as slurmctld asks for it, with SLURMD_NODENAME
  alone in its environment (no PATH, no SLURM_CONF: `conf` gives the
  latter's path). Its exit status is only logged; to drain its node it runs
  `scontrol update nodename=$SLURMD_NODENAME state=drain reason=...`.
- A node drained and then resumed is "idle*" (not responding) until it
  answers slurmctld's next ping, about a second later, unless health
  checks every second keep slurmctld from pinging: take 2 s or more.
- srun starts at once; sbatch's jobs start on slurmctld's scheduling pass,
  once a second and first about 3 s after it started. wait() polls squeue,
  since sbatch --wait looks again only after 2, 10 and 42 s.
"""

import atexit
import ctypes
import json
import os
import signal
import socket
import subprocess
import sys
import threading
import time
import weakref
from dataclasses import dataclass

CONTROLLER = "controller"
# Job states after which a job runs no more.
END_STATES = {
    "BOOT_FAIL",
    "CANCELLED",
    "COMPLETED",
    "DEADLINE",
    "FAILED",
    "NODE_FAIL",
    "OUT_OF_MEMORY",
    "PREEMPTED",
    "TIMEOUT",
}
# Variables that steer Slurm's commands: one set outside (inside a Slurm
# job, say) would point them at another cluster or change their output.
CLIENT_PREFIXES = ("SLURM_", "SBATCH_", "SRUN_", "SALLOC_", "SQUEUE_", "SINFO_")
# A socket's path must fit in sun_path (108 bytes); Slurm adds up to about
# 30 characters to the spool folder for a step's socket.
SOCKET_PATH_MAX = 100
CLONE_NEWUTS = 0x04000000


class ClusterError(Exception):
    pass


@dataclass(frozen=True)
class Node:
    name: str
    cpu: int
    port: int


@dataclass(frozen=True)
class NodeState:
    state: str
    reason: str


@dataclass(frozen=True)
class JobEnd:
    job: int
    state: str
    exit_code: int
    signal: int


_open_clusters = weakref.WeakSet()
_hooks_lock = threading.Lock()
_hooks_installed = False


def _close_open_clusters():
    for cluster in list(_open_clusters):
        try:
            cluster.stop()
        except ClusterError as error:
            print(f"fleet cluster: {error}", file=sys.stderr)


def _on_signal(signum, frame):
    _close_open_clusters()
    # Then die of the signal, as without this handler.
    signal.signal(signum, signal.SIG_DFL)
    os.kill(os.getpid(), signum)


def _install_hooks():
    global _hooks_installed
    with _hooks_lock:
        if _hooks_installed:
            return
        _hooks_installed = True
    atexit.register(_close_open_clusters)
    if threading.current_thread() is threading.main_thread():
        for signum in (signal.SIGTERM, signal.SIGHUP):
            # A handler of the program's own is left alone.
            if signal.getsignal(signum) == signal.SIG_DFL:
                signal.signal(signum, _on_signal)


def _start_time(pid):
    """The start time of process PID, or None where there is none (or only
    its zombie)."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return None
    if fields[0] in ("Z", "X"):
        return None
    return int(fields[19])


def _pid_namespace(pid):
    try:
        return os.readlink(f"/proc/{pid}/ns/pid")
    except OSError:
        return None


def _status(pid):
    fields = {}
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                key, _, value = line.partition(":")
                fields[key] = value.split()
    except OSError:
        return None
    return fields


def _all_pids():
    return [int(name) for name in os.listdir("/proc") if name.isdigit()]


def _free_ports(count):
    # Held open together, so that the ports differ; the kernel does not
    # hand them out again at once.
    sockets = []
    try:
        for _ in range(count):
            sock = socket.socket()
            sock.bind(("127.0.0.1", 0))
            sockets.append(sock)
        return [sock.getsockname()[1] for sock in sockets]
    finally:
        for sock in sockets:
            sock.close()


def _tail(path, lines=15):
    try:
        with open(path, errors="replace") as log:
            text = log.read().splitlines()[-lines:]
    except OSError:
        return ""
    return "".join(f"\n    {line}" for line in text)


class Cluster:
    def __init__(
        self,
        folder,
        nodes=3,
        cpus=None,
        health_program=None,
        health_interval=0,
        extra_conf=(),
        timeout=30.0,
    ):
        if nodes < 1:
            raise ValueError("a cluster needs a node")
        self.folder = os.path.abspath(folder)
        self.cpus = sorted(os.sched_getaffinity(0) if cpus is None else cpus)
        if not self.cpus:
            raise ValueError("a cluster needs a CPU")
        self.shared = len(self.cpus) < nodes
        self.service_cpus = self.cpus[nodes:] or self.cpus
        self.health_program = health_program
        self.health_interval = health_interval
        self.extra_conf = list(extra_conf)
        self.timeout = timeout
        self.conf = os.path.join(self.folder, "slurm.conf")
        self.alone = os.path.join(self.folder, "bin", "alone")
        self.munge_socket = os.path.join(self.folder, "munge", "munge.socket")
        self.logs = os.path.join(self.folder, "log")
        # The ports are chosen as it starts.
        self.controller_port = None
        self.node_list = [
            Node(f"node{i + 1}", self.cpus[i % len(self.cpus)], None)
            for i in range(nodes)
        ]
        longest = os.path.join(self._spool(self.node_list[-1].name), "x")
        for path in (self.munge_socket, longest):
            if len(path) > SOCKET_PATH_MAX:
                raise ValueError(f"cluster folder too deep for sockets: {path}")
        # The processes started, by name: (PID, start time).
        self.pids = {}
        # A pidfd of each, by name, that signals no other process should
        # its PID be taken again.
        self._pidfds = {}
        self.timings = {}
        self._proc = None
        self._namespace = None
        self._jobs = 0
        self._stopped = False

    # ---- starting

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def start(self):
        """Starts the daemons and waits until every node is idle. On failure
        everything started is stopped again, and ClusterError tells why."""
        if self._proc is not None:
            raise ClusterError("cluster already started")
        if os.geteuid() != 0:
            raise ClusterError("a cluster needs root (namespaces, slurmd)")
        begin = time.monotonic()
        _install_hooks()
        _open_clusters.add(self)
        try:
            ports = _free_ports(len(self.node_list) + 1)
            self.controller_port = ports[0]
            self.node_list = [
                Node(node.name, node.cpu, port)
                for node, port in zip(self.node_list, ports[1:])
            ]
            self._write_files()
            self._launch()
            self._wait_idle()
        except BaseException as error:
            try:
                self.stop()
            except ClusterError as stop_error:
                raise stop_error from error
            if isinstance(error, ClusterError):
                raise ClusterError(f"{error}{self._log_tails()}") from None
            raise
        self.timings["start"] = time.monotonic() - begin

    def _spool(self, node):
        return os.path.join(self.folder, "nodes", node, "spool")

    def _write_files(self):
        folder = self.folder
        for sub in ("munge", "log", "state", "tmp", "bin", "locks", "jobs"):
            os.makedirs(os.path.join(folder, sub), exist_ok=True)
        # munged refuses a key others may read, and a socket folder others
        # may write; others need only pass through to reach the socket.
        os.chmod(os.path.join(folder, "munge"), 0o711)
        key = os.path.join(folder, "munge", "munge.key")
        if not os.path.exists(key):
            fd = os.open(key, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o400)
            with os.fdopen(fd, "wb") as out:
                out.write(os.urandom(1024))
        for node in self.node_list:
            os.makedirs(self._spool(node.name), mode=0o755, exist_ok=True)
        with open(os.path.join(folder, "plugstack.conf"), "w"):
            pass
        with open(self.conf, "w") as out:
            out.write(self._slurm_conf())
        cases = "".join(f"{n.name}) cpu={n.cpu} ;;\n" for n in self.node_list)
        with open(self.alone, "w") as out:
            out.write(
                "#!/bin/sh\n"
                "# Runs its command while no other node's work runs on this\n"
                "# node's CPU: where nodes share a CPU, their work takes turns.\n"
                'case "$SLURMD_NODENAME" in\n'
                f"{cases}"
                '*) echo "alone: not a node of this cluster:'
                ' $SLURMD_NODENAME" >&2; exit 70 ;;\n'
                "esac\n"
                f'exec /usr/bin/flock {folder}/locks/cpu$cpu "$@"\n'
            )
        os.chmod(self.alone, 0o755)

    def _slurm_conf(self):
        folder = self.folder
        lines = [
            "ClusterName=korvane",
            f"SlurmctldHost={CONTROLLER}(127.0.0.1)",
            f"SlurmctldPort={self.controller_port}",
            "SlurmUser=root",
            "SlurmdUser=root",
            "AuthType=auth/munge",
            "CredType=cred/munge",
            f"AuthInfo=socket={self.munge_socket}",
            f"StateSaveLocation={folder}/state",
            f"SlurmdSpoolDir={folder}/nodes/%n/spool",
            f"SlurmctldPidFile={folder}/state/slurmctld.pid",
            f"SlurmdPidFile={folder}/nodes/%n/slurmd.pid",
            f"SlurmctldLogFile={self.logs}/slurmctld.log",
            f"SlurmdLogFile={self.logs}/%n.log",
            f"PlugStackConfig={folder}/plugstack.conf",
            f"TmpFS={folder}/tmp",
            "ProctrackType=proctrack/linuxproc",
            "TaskPlugin=task/none",
            "SelectType=select/linear",
            # A batch job waits up to this long (3 s by default) before the
            # scheduler looks at it; srun's allocations start at once.
            "SchedulerParameters=batch_sched_delay=0",
            "SlurmdParameters=config_overrides",
            "MpiDefault=none",
            "SwitchType=switch/none",
            "JobCompType=jobcomp/none",
            "JobAcctGatherType=jobacct_gather/none",
            "AccountingStorageType=accounting_storage/none",
            "MailProg=/bin/true",
            "ReturnToService=2",
            "KillWait=5",
        ]
        if self.health_program:
            lines += [
                f"HealthCheckProgram={self.health_program}",
                f"HealthCheckInterval={self.health_interval}",
                "HealthCheckNodeState=ANY",
            ]
        lines += self.extra_conf
        lines += [
            f"NodeName={n.name} NodeAddr=127.0.0.1 Port={n.port} CPUs=1 State=UNKNOWN"
            for n in self.node_list
        ]
        lines.append(
            "PartitionName=fleet Nodes=ALL Default=YES MaxTime=INFINITE State=UP"
        )
        return "".join(line + "\n" for line in lines)

    def _plan(self):
        env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin"}
        munge = os.path.join(self.folder, "munge")
        daemons = [
            {
                "name": "munged",
                "argv": [
                    "munged",
                    "--foreground",
                    # The cluster's folder may lie in folders that only
                    # root may enter (pytest's are so), which munged
                    # otherwise refuses for its socket.
                    "--force",
                    f"--socket={self.munge_socket}",
                    f"--key-file={munge}/munge.key",
                    f"--pid-file={munge}/munged.pid",
                    f"--log-file={self.logs}/munged.log",
                    f"--seed-file={munge}/munged.seed",
                ],
                "cpus": self.service_cpus,
                "ready": {"path": self.munge_socket},
            },
            {
                "name": "slurmctld",
                "argv": ["slurmctld", "-D", "-c", "-f", self.conf],
                "hostname": CONTROLLER,
                "cpus": self.service_cpus,
                # A slurmd that finds no controller tries again only a
                # second later.
                "ready": {"port": self.controller_port},
            },
        ]
        for node in self.node_list:
            daemons.append(
                {
                    "name": node.name,
                    "argv": ["slurmd", "-D", "-f", self.conf, "-N", node.name],
                    "hostname": node.name,
                    "cpus": [node.cpu],
                }
            )
        for daemon in daemons:
            daemon["env"] = env
            daemon["log"] = os.path.join(self.logs, daemon["name"] + ".out")
        return {
            "daemons": daemons,
            "cpus": self.service_cpus,
            "pids": os.path.join(self.folder, "pids.json"),
            "timeout": self.timeout,
        }

    def _launch(self):
        plan = self._plan()
        plan_path = os.path.join(self.folder, "plan.json")
        with open(plan_path, "w") as out:
            json.dump(plan, out, indent=1)
        try:
            os.unlink(plan["pids"])
        except FileNotFoundError:
            pass
        keeper_log = open(os.path.join(self.logs, "keeper.log"), "ab")
        with keeper_log:
            self._proc = subprocess.Popen(
                [
                    # Should this process die without a word (SIGKILL, the
                    # test runner's timeout), unshare dies with it, the
                    # keeper with unshare (--kill-child) and the whole
                    # namespace with the keeper.
                    "setpriv",
                    "--pdeathsig",
                    "KILL",
                    "unshare",
                    "--pid",
                    "--fork",
                    "--mount-proc",
                    "--kill-child=KILL",
                    sys.executable,
                    os.path.abspath(__file__),
                    "keep",
                    plan_path,
                ],
                stdin=subprocess.DEVNULL,
                stdout=keeper_log,
                stderr=subprocess.STDOUT,
                start_new_session=True,
            )
        self._record("unshare", self._proc.pid)
        # The keeper's own deadlines come first, and tell more.
        deadline = time.monotonic() + self.timeout + 5
        parent = [str(self._proc.pid)]
        while "keeper" not in self.pids or not os.path.exists(plan["pids"]):
            if self._proc.poll() is not None:
                raise ClusterError(f"the keeper ended ({self._proc.returncode})")
            if time.monotonic() > deadline:
                raise ClusterError("the daemons did not start in time")
            if "keeper" not in self.pids:
                for pid in _all_pids():
                    if (_status(pid) or {}).get("PPid") == parent:
                        self._record("keeper", pid)
                        self._namespace = _pid_namespace(pid)
            time.sleep(0.005)
        with open(plan["pids"]) as pids:
            report = json.load(pids)
        inner = report["pids"]
        # Names by the PIDs the namespace gives them.
        by_inner = {pid: name for name, pid in inner.items()}
        for pid in self.processes():
            numbers = (_status(pid) or {}).get("NSpid", [])
            if len(numbers) >= 2 and int(numbers[-1]) in by_inner:
                self._record(by_inner[int(numbers[-1])], pid)
        if report["failed"]:
            raise ClusterError(report["failed"])
        missing = [name for name in inner if name not in self.pids]
        if missing:
            raise ClusterError(f"daemons ended at once: {', '.join(missing)}")

    def _record(self, name, pid):
        start = _start_time(pid)
        if start is None:
            return
        try:
            pidfd = os.pidfd_open(pid)
        except OSError:
            return
        if _start_time(pid) != start:
            os.close(pidfd)
            return
        self.pids[name] = (pid, start)
        self._pidfds[name] = pidfd

    def _wait_idle(self):
        deadline = time.monotonic() + self.timeout
        states = {}
        while time.monotonic() < deadline:
            dead = [name for name, _ in self.pids.items() if not self.alive(name)]
            if dead:
                raise ClusterError(f"daemons ended: {', '.join(sorted(dead))}")
            try:
                states = self.nodes()
            except ClusterError:
                states = {}
            if len(states) == len(self.node_list) and all(
                s.state == "idle" for s in states.values()
            ):
                return
            time.sleep(0.02)
        raise ClusterError(f"nodes not idle in time: {states}")

    def _log_tails(self):
        names = ["keeper", "munged", "slurmctld"] + [n.name for n in self.node_list]
        text = ""
        for name in names:
            for suffix in (".log", ".out"):
                tail = _tail(os.path.join(self.logs, name + suffix))
                if tail:
                    text += f"\n  {name}{suffix}:{tail}"
        return text

    # ---- using

    def env(self):
        """The environment for Slurm's commands on this cluster."""
        env = {
            key: value
            for key, value in os.environ.items()
            if not key.startswith(CLIENT_PREFIXES)
        }
        env["SLURM_CONF"] = self.conf
        return env

    def run(self, args, check=True, timeout=120, **kwargs):
        """Runs a Slurm command (or any) against this cluster."""
        try:
            done = subprocess.run(
                args,
                env=self.env(),
                stdin=subprocess.DEVNULL,
                capture_output=True,
                text=True,
                timeout=timeout,
                **kwargs,
            )
        except subprocess.TimeoutExpired as error:
            raise ClusterError(f"{' '.join(args)}: no end in {timeout} s") from error
        if check and done.returncode != 0:
            raise ClusterError(
                f"{' '.join(args)} exited {done.returncode}: {done.stderr.strip()}"
            )
        return done

    def nodes(self):
        """Every node's state (as sinfo names it: idle, allocated, drained,
        draining, down, ...) and the reason an administrator gave."""
        out = self.run(["sinfo", "-N", "-h", "-o", "%N|%T|%E"], timeout=30).stdout
        states = {}
        for line in out.splitlines():
            name, state, reason = line.split("|", 2)
            states[name] = NodeState(state, "" if reason == "none" else reason)
        return states

    def node(self, name):
        return next(n for n in self.node_list if n.name == name)

    def submit(self, script, args=()):
        """Submits a batch script (its text) with sbatch's ARGS; returns
        the job's number."""
        self._jobs += 1
        path = os.path.join(self.folder, "jobs", f"job{self._jobs}.sh")
        with open(path, "w") as out:
            if not script.startswith("#!"):
                out.write("#!/bin/sh\n")
            out.write(script)
        os.chmod(path, 0o755)
        out = self.run(["sbatch", "--parsable", *args, path]).stdout
        return int(out.strip().split(";")[0])

    def wait(self, job, timeout=120.0):
        """Waits until JOB has ended, polling squeue (sbatch --wait looks
        only after 2, 10, 42 s); returns how it ended."""
        deadline = time.monotonic() + timeout
        pause = 0.02
        while True:
            out = self.run(["squeue", "-h", "-t", "all", "-j", str(job), "-o", "%T"])
            state = out.stdout.strip()
            if not state:
                raise ClusterError(f"job {job} is not known")
            if state in END_STATES:
                break
            if time.monotonic() > deadline:
                self.run(["scancel", str(job)], check=False)
                raise ClusterError(f"job {job} still {state} after {timeout} s")
            time.sleep(pause)
            pause = min(pause * 1.5, 0.2)
        show = self.run(["scontrol", "-o", "show", "job", str(job)]).stdout
        fields = dict(word.split("=", 1) for word in show.split() if "=" in word)
        code, _, sig = fields.get("ExitCode", "0:0").partition(":")
        return JobEnd(job, state, int(code), int(sig or 0))

    def cancel_all(self, timeout=30.0):
        """Cancels every job and waits until every node is idle again, so
        that what one test left does not hold the nodes of the next."""
        jobs = self.run(["squeue", "-h", "-o", "%i"]).stdout.split()
        if jobs:
            self.run(["scancel", *jobs], check=False)
        deadline = time.monotonic() + timeout
        while True:
            queued = self.run(["squeue", "-h", "-o", "%i %T"]).stdout.strip()
            states = self.nodes()
            busy = [n for n, s in states.items() if s.state not in ("idle", "drained")]
            if not queued and not busy:
                return
            if time.monotonic() > deadline:
                raise ClusterError(f"still busy after scancel: {queued!r} {busy}")
            time.sleep(0.05)

    # ---- stopping

    def alive(self, name):
        pid, start = self.pids[name]
        return _start_time(pid) == start

    def processes(self):
        """The PIDs of every process in the cluster's namespace: daemons,
        job steps and what they started."""
        if self._namespace is None:
            return []
        return [pid for pid in _all_pids() if _pid_namespace(pid) == self._namespace]

    def _signal(self, name, signum):
        try:
            signal.pidfd_send_signal(self._pidfds[name], signum)
        except ProcessLookupError:
            pass

    def _wait_gone(self, names, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            names = [name for name in names if self.alive(name)]
            if not names:
                return []
            time.sleep(0.01)
        return names

    def _let_jobs_end(self, timeout=5.0):
        """Waits while jobs are completing: slurmctld, stopped while it
        still tells a node to end a job, waits 3 s for the node's answer."""
        if "slurmctld" not in self.pids or not self.alive("slurmctld"):
            return
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                ending = self.run(["squeue", "-h", "-t", "CG", "-o", "%i"], timeout=5)
            except ClusterError:
                return
            if not ending.stdout.strip():
                return
            time.sleep(0.02)

    def stop(self):
        """Stops every daemon by its PID, then the keeper and with it the
        namespace, and checks that nothing of them is left."""
        if self._stopped:
            return
        self._stopped = True
        _open_clusters.discard(self)
        if self._proc is None:
            return
        begin = time.monotonic()
        self._let_jobs_end()
        # The nodes first: a slurmd that ends a job as it stops tells
        # slurmctld, and tries again for 9 s if slurmctld has gone. munged
        # last, as the others sign their goodbyes.
        nodes = [n.name for n in self.node_list if n.name in self.pids]
        others = [n for n in ("slurmctld", "munged") if n in self.pids]
        for group in [nodes] + [[name] for name in others]:
            for name in group:
                self._signal(name, signal.SIGTERM)
            for name in self._wait_gone(group, 10):
                self._signal(name, signal.SIGKILL)
            self._wait_gone(group, 5)
        if "keeper" in self.pids:
            self._signal("keeper", signal.SIGTERM)
        try:
            self._proc.wait(10)
        except subprocess.TimeoutExpired:
            # unshare's --kill-child takes the keeper, and the kernel the
            # namespace, with it.
            self._proc.kill()
            self._proc.wait()
        left = [
            f"{name} ({pid})"
            for name, (pid, _) in self.pids.items()
            if self.alive(name)
        ]
        recorded = {pid for pid, _ in self.pids.values()}
        left += [
            f"{pid} in the namespace" for pid in self.processes() if pid not in recorded
        ]
        for pidfd in self._pidfds.values():
            os.close(pidfd)
        self._pidfds = {}
        self.timings["stop"] = time.monotonic() - begin
        if left:
            raise ClusterError(f"still running after the stop: {', '.join(left)}")


# ---- the keeper: the first process of the cluster's PID namespace


class _Stop(Exception):
    pass


def _raise_stop(signum, frame):
    raise _Stop()


def _spawn(daemon):
    pid = os.fork()
    if pid:
        return pid
    try:
        os.setsid()
        out = os.open(daemon["log"], os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
        null = os.open(os.devnull, os.O_RDONLY)
        os.dup2(null, 0)
        os.dup2(out, 1)
        os.dup2(out, 2)
        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(signum, signal.SIG_DFL)
        hostname = daemon.get("hostname")
        if hostname:
            libc = ctypes.CDLL(None, use_errno=True)
            name = hostname.encode()
            if libc.unshare(CLONE_NEWUTS) or libc.sethostname(name, len(name)):
                raise OSError(ctypes.get_errno(), os.strerror(ctypes.get_errno()))
        os.sched_setaffinity(0, daemon["cpus"])
        os.execvpe(daemon["argv"][0], daemon["argv"], daemon["env"])
    except BaseException as error:
        os.write(2, f"keeper: cannot start {daemon['name']}: {error}\n".encode())
    os._exit(127)


def _ready(ready):
    if "path" in ready:
        return os.path.exists(ready["path"])
    # Listening, seen without connecting (a connection that says nothing
    # is an error in slurmctld's log).
    port = f":{ready['port']:04X} "
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as sockets:
                for line in sockets:
                    fields = line.split()
                    if f"{fields[1]} ".endswith(port) and fields[3] == "0A":
                        return True
        except FileNotFoundError:
            pass
    return False


def _keep(plan_path):
    with open(plan_path) as source:
        plan = json.load(source)
    os.sched_setaffinity(0, plan["cpus"])
    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, _raise_stop)
    started = {}
    log = sys.stdout

    def reaped(pid, status):
        if pid in started:
            print(
                f"keeper: {started[pid]} ended: {os.waitstatus_to_exitcode(status)}",
                file=log,
                flush=True,
            )

    try:
        # A daemon that does not come up stops the start, but the keeper
        # stays: the Cluster stops what did start as at any other end.
        failed = None
        for daemon in plan["daemons"]:
            pid = _spawn(daemon)
            started[pid] = daemon["name"]
            ready = daemon.get("ready")
            deadline = time.monotonic() + plan["timeout"]
            while ready and not failed and not _ready(ready):
                done, status = os.waitpid(pid, os.WNOHANG)
                if done:
                    reaped(done, status)
                    failed = f"{daemon['name']} ended as it started"
                elif time.monotonic() > deadline:
                    failed = f"{daemon['name']} not ready in time ({ready})"
                time.sleep(0.005)
            if failed:
                break
        pids = {name: pid for pid, name in started.items()}
        with open(plan["pids"] + ".new", "w") as out:
            json.dump({"pids": pids, "failed": failed}, out)
        os.rename(plan["pids"] + ".new", plan["pids"])
        while True:
            reaped(*os.waitpid(-1, 0))
    except (_Stop, ChildProcessError):
        pass
    # What the daemons left (job steps and their processes) ends here; the
    # namespace's first process is not among those kill(-1) reaches.
    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, signal.SIG_IGN)
    try:
        os.kill(-1, signal.SIGKILL)
    except ProcessLookupError:
        pass
    while True:
        try:
            reaped(*os.waitpid(-1, 0))
        except ChildProcessError:
            break


if __name__ == "__main__" and sys.argv[1:2] == ["keep"]:
    _keep(sys.argv[2])
