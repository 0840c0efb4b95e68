"""The machine as Linux shows it to this process: the CPUs it may run on,
their caches, and pinning to one of them."""

import glob
import os
import resource
import time

from ..common.cpus import cpus_text
from ..common.exits import Usage
from ..common.levels import human

SYS_CPU = "/sys/devices/system/cpu"


def allowed_cpus():
    """The CPUs this process may run on (its affinity mask), ascending."""
    return sorted(os.sched_getaffinity(0))


def size_of(text):
    """A sysfs cache size ('32K', '512K', '32M') in bytes."""
    unit = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}.get(text[-1], 1)
    return int(text.rstrip("KMG")) * unit


def caches(cpus, root=SYS_CPU):
    """The data and unified caches of these CPUs as [(name, bytes)],
    smallest first: each level's size added up over its distinct copies (a
    private cache counts once per CPU, a shared one once)."""
    found = {}
    for cpu in cpus:
        for index in glob.glob(f"{root}/cpu{cpu}/cache/index*"):

            def read(name):
                with open(os.path.join(index, name)) as f:
                    return f.read().strip()

            try:
                kind, level, size = read("type"), read("level"), read("size")
                shared = read("shared_cpu_list")
            except OSError:
                continue
            if kind in ("Data", "Unified"):
                found.setdefault(f"L{level}", {})[shared] = size_of(size)
    totals = [(name, sum(copies.values())) for name, copies in found.items()]
    return sorted(totals, key=lambda c: c[1])


def caches_text(cpus):
    """The caches of one CPU, and of all of them together (a private cache
    once per CPU, a shared one once)."""
    one = ", ".join(f"{n} {human(s)}" for n, s in caches(cpus[:1]))
    if len(cpus) == 1:
        return f"{one} (CPU {cpus[0]})"
    every = ", ".join(f"{n} {human(s)}" for n, s in caches(cpus))
    return f"{one} (CPU {cpus[0]}); {every} (all {len(cpus)} CPUs)"


def pin(cpu=None):
    """Pins this process, and so every program it starts, to one CPU: cpu,
    or the first allowed. Returns it."""
    allowed = allowed_cpus()
    if cpu is None:
        cpu = allowed[0]
    if cpu not in allowed:
        raise Usage(
            f"--cpu {cpu}: not among the {cpus_text(allowed)} this process "
            "may run on"
        )
    os.sched_setaffinity(0, {cpu})
    return cpu


def restrict(cpus):
    """Confines this process, and what it starts, to cpus."""
    os.sched_setaffinity(0, set(cpus))


# Below this share of one CPU over a run, what else ran on the run's CPUs is
# the kernel's own upkeep; /proc/stat counts in ticks, so each CPU adds half
# a tick of doubt.
FOREIGN = 0.10


def ticks_each(cpus):
    """{cpu: (the ticks it spent busy (user, nice, system, interrupts), those
    the hypervisor stole for another machine)}, from /proc/stat (or the
    file KORVANE_PROC_STAT names: the tools' tests, whose fake programs
    share their CPUs with every other test, give one that does not move)."""
    found = {}
    with open(os.environ.get("KORVANE_PROC_STAT", "/proc/stat")) as f:
        for line in f:
            words = line.split()
            if not words[0].startswith("cpu") or words[0] == "cpu":
                continue
            if int(words[0][3:]) in cpus:
                user, nice, system, _, _, irq, softirq, steal = map(int, words[1:9])
                found[int(words[0][3:])] = (user + nice + system + irq + softirq, steal)
    return found


def cpu_ticks(cpus):
    """The ticks these CPUs spent busy and stolen, added up (ticks_each)."""
    each = ticks_each(cpus).values()
    return sum(b for b, _ in each), sum(s for _, s in each)


# How long the CPUs of a run that shared them are watched with nothing of
# this run on them, to see which were busy and how busy.
LOOK = 0.25


def busy_cpus(cpus, seconds=LOOK, ticks=ticks_each, sleep=time.sleep):
    """{cpu: the share of its time something else kept it busy}, read while
    this process runs nothing there, for the CPUs more than FOREIGN busy."""
    before = ticks(cpus)
    sleep(seconds)
    after = ticks(cpus)
    hz = os.sysconf("SC_CLK_TCK")
    found = {}
    for cpu, (busy, stolen) in after.items():
        took = busy + stolen - sum(before.get(cpu, (busy, stolen)))
        share = min(1.0, took / hz / seconds)
        if share > FOREIGN:
            found[cpu] = share
    return found


def own_seconds():
    """CPU seconds of this process and of every child it has waited for."""
    mine = resource.getrusage(resource.RUSAGE_SELF)
    children = resource.getrusage(resource.RUSAGE_CHILDREN)
    return mine.ru_utime + mine.ru_stime + children.ru_utime + children.ru_stime


class Watch:
    """What else ran on cpus while a program of this process ran there: the
    CPUs' busy and stolen time less this process's and its children's own.
    A program that shared its CPUs measured the other one as much as
    itself."""

    def __init__(
        self, cpus, ticks=cpu_ticks, seconds=own_seconds, clock=time.monotonic
    ):
        self.cpus = set(cpus)
        self.ticks, self.seconds, self.clock = ticks, seconds, clock
        self.start = (ticks(self.cpus), seconds(), clock())
        self.foreign = self.wall = None

    def stop(self):
        (busy, stolen), own, began = self.start
        (busy2, stolen2), own2, now = (
            self.ticks(self.cpus),
            self.seconds(),
            self.clock(),
        )
        hz = os.sysconf("SC_CLK_TCK")
        self.wall = now - began
        self.foreign = (busy2 - busy + stolen2 - stolen) / hz - (own2 - own)
        return self

    @property
    def shared(self):
        """Whether something else took more than FOREIGN of one CPU (and the
        ticks' doubt) over the run."""
        hz = os.sysconf("SC_CLK_TCK")
        return self.foreign > FOREIGN * self.wall + 0.5 * len(self.cpus) / hz
