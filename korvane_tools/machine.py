"""The machine as Linux shows it to this process: the CPUs it may run on,
their caches, and pinning to one of them."""

import glob
import os

from .exits import Usage

SYS_CPU = "/sys/devices/system/cpu"


def allowed_cpus():
    """The CPUs this process may run on (its affinity mask), ascending."""
    return sorted(os.sched_getaffinity(0))


def cpu_list(cpus):
    """CPUs as a short list, as taskset takes them: 0-7,9."""
    runs, start = [], None
    cpus = sorted(cpus)
    for i, cpu in enumerate(cpus):
        if start is None:
            start = cpu
        if i + 1 == len(cpus) or cpus[i + 1] != cpu + 1:
            runs.append(f"{start}" if start == cpu else f"{start}-{cpu}")
            start = None
    return ",".join(runs)


def cpus_text(cpus):
    """'1 CPU (3)' or '15 CPUs (0-14)'."""
    return f"{len(cpus)} CPU{'' if len(cpus) == 1 else 's'} ({cpu_list(cpus)})"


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
